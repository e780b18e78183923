// SPDX-License-Identifier: Apache-2.0
#include "WatchPcsc.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winscard.h>
#else
#include <time.h>
#include <winscard.h>

#include <cerrno>
#endif

namespace ekcore {

#ifdef _WIN32
using ReaderState = SCARD_READERSTATEA;
// The names are char strings, so the A variant is named outright; the plain name would follow the
// UNICODE setting.
#define EKC_GET_STATUS_CHANGE SCardGetStatusChangeA
#else
using ReaderState = SCARD_READERSTATE;
#define EKC_GET_STATUS_CHANGE SCardGetStatusChange
#endif

namespace {

// LONG differs in width between platforms; cut to 32 bits, a result compares equal to the
// constants on each.
uint32_t resultOf(LONG result) { return static_cast<uint32_t>(result); }

constexpr uint32_t kPcscInvalidHandle = 0x80100003;
constexpr uint32_t kPcscCommError = 0x80100013;
constexpr uint32_t kPcscNoService = 0x8010001D;
constexpr uint32_t kPcscServiceStopped = 0x8010001E;

}  // namespace

bool meansServiceGone(uint32_t result) {
  // pcsc-lite answers the wait in flight with a communication error when pcscd ends, and every
  // later call with no service; a context that died with the service is an invalid handle.
  return result == kPcscNoService || result == kPcscServiceStopped ||
         result == kPcscCommError || result == kPcscInvalidHandle;
}

uint32_t serviceStatus() {
  // No readers are needed to try a context, and the probe's destructor releases it.
  WatchPcsc probe({});
  return probe.open();
}

struct WatchPcsc::Platform {
  SCARDCONTEXT context = 0;
  std::vector<ReaderState> states;
  std::vector<ReaderState> waited;  // the states of one wait, without the readers left out
};

WatchPcsc::WatchPcsc(std::vector<std::string> readers)
    : names_(std::move(readers)), platform_(std::make_unique<Platform>()) {}

WatchPcsc::~WatchPcsc() { close(); }

uint32_t WatchPcsc::open() {
  close();
  const LONG result =
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &platform_->context);
  if (result != SCARD_S_SUCCESS) return resultOf(result);
  open_ = true;
  platform_->states.assign(names_.size(), ReaderState{});
  for (size_t i = 0; i < names_.size(); ++i) {
    // Points into names_, which must therefore not change while the states are in use.
    platform_->states[i].szReader = names_[i].c_str();
    // Unaware makes the next wait return at once with the present state.
    platform_->states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  return kPcscSuccess;
}

void WatchPcsc::close() {
  if (open_) SCardReleaseContext(platform_->context);
  open_ = false;
}

uint32_t WatchPcsc::wait(uint32_t timeoutMs, const std::vector<bool>& leftOut) {
  std::vector<ReaderState>& waited = platform_->waited;
  waited.clear();
  for (size_t i = 0; i < names_.size(); ++i) {
    ReaderState& state = platform_->states[i];
    // An event state of 0 means no look since open(), so the reader stays unaware. Otherwise the
    // last state becomes the one to compare with, counter included: 0x00030022 is passed on as
    // 0x00030020, without the changed bit.
    if (state.dwEventState != 0) state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    if (!leftOut.at(i)) waited.push_back(state);
  }
  if (waited.empty()) {
    // Sleeping the full time keeps a caller that loops on timeouts from spinning.
    pause(timeoutMs);
    return kPcscTimeout;
  }
  const uint32_t result = resultOf(EKC_GET_STATUS_CHANGE(
      platform_->context, timeoutMs, waited.data(), static_cast<DWORD>(waited.size())));
  size_t next = 0;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (leftOut[i]) continue;
    // waited is shorter than states when readers are left out: with reader 1 of three left out,
    // waited[1] belongs to reader 2. A reader left out keeps its old state.
    platform_->states[i].dwEventState = waited[next++].dwEventState;
  }
  return result;
}

uint32_t WatchPcsc::eventState(size_t reader) const {
  return static_cast<uint32_t>(platform_->states.at(reader).dwEventState);
}

uint32_t WatchPcsc::refresh(size_t reader) {
  // A separate unaware entry gets the current state even with a timeout of 0, and a failed call
  // leaves the stored state as it was.
  ReaderState probe{};
  probe.szReader = names_.at(reader).c_str();
  probe.dwCurrentState = SCARD_STATE_UNAWARE;
  const uint32_t result = resultOf(EKC_GET_STATUS_CHANGE(platform_->context, 0, &probe, 1));
  if (result == kPcscSuccess) {
    ReaderState& state = platform_->states[reader];
    state.dwEventState = probe.dwEventState;
    state.dwCurrentState = probe.dwEventState & ~SCARD_STATE_CHANGED;
  }
  return result;
}

void pause(uint32_t milliseconds) {
#ifdef _WIN32
  Sleep(milliseconds);
#else
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; nanosleep then leaves the remaining time in left, and the loop
  // sleeps only that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
#endif
}

}  // namespace ekcore

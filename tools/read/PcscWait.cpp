/*
 * Watches a set of card readers through one PC/SC context, with the platform's types confined to
 * Platform. open has to succeed first: it creates the context and one state per reader, marked
 * unaware so that the first wait reports the readers as they are. Each wait turns the last
 * reported states into the ones to compare with, and refresh replaces one reported state, which
 * moves the baseline of the next wait.
 */
#include "PcscWait.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winscard.h>
#else
#include <winscard.h>
#endif

namespace ekread {

#ifdef _WIN32
using ReaderState = SCARD_READERSTATEA;
// The A form is named outright because the reader names are char texts, whatever UNICODE is set
// to.
#define EK_GET_STATUS_CHANGE SCardGetStatusChangeA
#else
using ReaderState = SCARD_READERSTATE;
#define EK_GET_STATUS_CHANGE SCardGetStatusChange
#endif

namespace {

// LONG is signed and its width differs between platforms; the cast makes results comparable with
// the 32-bit constants in the header.
uint32_t resultOf(LONG result) { return static_cast<uint32_t>(result); }

}  // namespace

struct PcscWait::Platform {
  SCARDCONTEXT context = 0;
  bool open = false;
  std::vector<std::string> names;  // own the texts the states point to
  std::vector<ReaderState> states;
};

PcscWait::PcscWait() : platform_(std::make_unique<Platform>()) {}

PcscWait::~PcscWait() {
  if (platform_->open) SCardReleaseContext(platform_->context);
}

uint32_t PcscWait::open(const std::vector<std::string>& readers) {
  const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr,
                                            &platform_->context);
  if (result != SCARD_S_SUCCESS) return resultOf(result);
  platform_->open = true;
  platform_->names = readers;
  platform_->states.assign(readers.size(), ReaderState{});
  for (size_t i = 0; i < readers.size(); ++i) {
    platform_->states[i].szReader = platform_->names[i].c_str();
    platform_->states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  return 0;
}

uint32_t PcscWait::wait(uint32_t timeoutMs) {
  for (ReaderState& state : platform_->states) {
    // An event state of 0 means nothing was reported yet, so the reader stays unaware. The changed
    // bit only describes the last report and is not part of the state to compare with.
    if (state.dwEventState != 0) state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  }
  return resultOf(EK_GET_STATUS_CHANGE(platform_->context, timeoutMs, platform_->states.data(),
                                       static_cast<DWORD>(platform_->states.size())));
}

uint32_t PcscWait::eventState(size_t reader) const {
  return static_cast<uint32_t>(platform_->states.at(reader).dwEventState);
}

void PcscWait::refresh(size_t reader) {
  ReaderState probe{};
  probe.szReader = platform_->names.at(reader).c_str();
  probe.dwCurrentState = SCARD_STATE_UNAWARE;
  // Timeout 0 returns at once; if the probe fails, the state seen before stays.
  if (EK_GET_STATUS_CHANGE(platform_->context, 0, &probe, 1) == SCARD_S_SUCCESS) {
    platform_->states[reader].dwEventState = probe.dwEventState;
  }
}

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one place that knows the PC/SC interface of each platform. Windows has WinSCard with A and W
// forms of the text functions and 32-bit handles; pcsc-lite has the plain names and, on 64-bit
// Linux, 64-bit DWORD, LONG and handles. The reader classes call only the wrappers below, which
// hand every result back as the 32-bit code the library deals in.

#include <cstdint>

// On Windows the public header names a few platform codes itself when it comes first; the
// platform's own definitions take their place here, so that both can be included in any order.
// On Linux it leaves the SCARD_ names to pcsc-lite, whose values are LONG, 64 bits wide: compare
// 32-bit results with the constants below or the EK_ ones only.
#if defined(EKESTREL_API_H) && defined(_WIN32) && !defined(_WINERROR_)
#undef ERROR_SUCCESS
#undef ERROR_BAD_FORMAT
#undef ERROR_INVALID_ACCESS
#undef ERROR_INVALID_DATA
#undef ERROR_INVALID_PARAMETER
#undef ERROR_SERVICE_ALREADY_RUNNING
#undef ERROR_SERVICE_NOT_ACTIVE
#undef E_POINTER
#undef SCARD_E_NO_MEMORY
#undef SCARD_E_INSUFFICIENT_BUFFER
#undef SCARD_E_UNKNOWN_READER
#undef SCARD_E_NO_SMARTCARD
#undef SCARD_E_INVALID_VALUE
#undef SCARD_E_READER_UNAVAILABLE
#undef SCARD_E_CARD_UNSUPPORTED
#undef SCARD_E_NO_SERVICE
#undef SCARD_E_NO_READERS_AVAILABLE
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winscard.h>
#else
#include <winscard.h>
#endif

#include "base/Types.h"

namespace pcsc {

using Context = SCARDCONTEXT;
using Handle = SCARDHANDLE;
// The platform's DWORD: 64 bits under pcsc-lite on 64-bit Linux. Only ever pointed to by values
// the platform writes back.
using Dword = DWORD;
using IoRequest = SCARD_IO_REQUEST;
#ifdef _WIN32
using ReaderState = SCARD_READERSTATEA;
#else
using ReaderState = SCARD_READERSTATE;
#endif

// Result codes as 32-bit values. The platform macros are LONG, which is 64 bits wide on Linux and
// would never compare equal to a 32-bit result there.
constexpr int32_t code(uint32_t value) { return static_cast<int32_t>(value); }
constexpr int32_t kSuccess = 0;
constexpr int32_t kInternalError = code(0x80100001);
constexpr int32_t kInvalidHandle = code(0x80100003);
constexpr int32_t kInvalidParameter = code(0x80100004);
constexpr int32_t kNoMemory = code(0x80100006);
constexpr int32_t kInsufficientBuffer = code(0x80100008);
constexpr int32_t kUnknownReader = code(0x80100009);
constexpr int32_t kTimeout = code(0x8010000A);
constexpr int32_t kSharingViolation = code(0x8010000B);
constexpr int32_t kNoSmartcard = code(0x8010000C);
constexpr int32_t kProtoMismatch = code(0x8010000F);
constexpr int32_t kInvalidValue = code(0x80100011);
constexpr int32_t kCommError = code(0x80100013);
constexpr int32_t kNotTransacted = code(0x80100016);
constexpr int32_t kReaderUnavailable = code(0x80100017);
constexpr int32_t kCardUnsupported = code(0x8010001C);
constexpr int32_t kNoService = code(0x8010001D);
constexpr int32_t kServiceStopped = code(0x8010001E);
constexpr int32_t kNoReadersAvailable = code(0x8010002E);
constexpr int32_t kWarnUnsupportedCard = code(0x80100065);
constexpr int32_t kWarnUnresponsiveCard = code(0x80100066);
constexpr int32_t kWarnUnpoweredCard = code(0x80100067);
constexpr int32_t kWarnResetCard = code(0x80100068);
constexpr int32_t kWarnRemovedCard = code(0x80100069);

// Values as the library's callers pass them. The raw protocol is the Windows value; pcsc-lite
// numbers it differently, so connect() translates it (see kPlatformProtocolRaw).
constexpr uint32_t kProtocolT0 = 0x1;
constexpr uint32_t kProtocolT1 = 0x2;
constexpr uint32_t kProtocolRaw = 0x10000;
constexpr uint32_t kPlatformProtocolRaw = SCARD_PROTOCOL_RAW;
constexpr uint32_t kShareShared = 2;
constexpr uint32_t kLeaveCard = 0;
constexpr uint32_t kResetCard = 1;
constexpr uint32_t kStateUnaware = 0x0;
constexpr uint32_t kStateChanged = 0x2;
constexpr uint32_t kStateEmpty = 0x10;
constexpr uint32_t kStatePresent = 0x20;
constexpr uint32_t kStateMute = 0x200;
constexpr uint32_t kAttrVendorIfdType = 0x00010101;
constexpr uint32_t kAttrAtrString = 0x00090303;

// The platform's protocol control records for T=0 and T=1.
const IoRequest* t0Pci();
const IoRequest* t1Pci();

// Scope user, both reserved arguments null.
int32_t establishContext(Context* context);
int32_t releaseContext(Context context);
// All readers of all groups; the platform allocates *names (free it with freeMemory) and writes
// its length in characters, terminators included, to *length.
int32_t listReaders(Context context, char** names, Dword* length);
int32_t freeMemory(Context context, const void* memory);
int32_t cancel(Context context);
int32_t getStatusChange(Context context, Dword timeoutMs, ReaderState* states, Dword count);

// protocols as the platform takes them (translate kProtocolRaw first).
int32_t connect(Context context, const char* reader, Dword shareMode, Dword protocols, Handle* card,
                Dword* activeProtocol);
int32_t reconnect(Handle card, Dword shareMode, Dword protocols, Dword initialization,
                  Dword* activeProtocol);
int32_t disconnect(Handle card, Dword disposition);
// No receive protocol information is asked for.
int32_t transmit(Handle card, const IoRequest* sendPci, const byte* command, Dword commandLength,
                 byte* response, Dword* responseLength);
int32_t getAttrib(Handle card, Dword id, byte* buffer, Dword* length);
// The platform allocates *buffer (free it with freeMemory on the card's context).
int32_t getAttribAllocated(Handle card, Dword id, byte** buffer, Dword* length);
int32_t setAttrib(Handle card, Dword id, const byte* value, Dword length);
int32_t control(Handle card, Dword code, const void* in, Dword inLength, void* out,
                Dword outLength, Dword* returned);

// Memory that the platform allocated for an SCARD_AUTOALLOCATE call, freed on its context when
// this goes out of scope.
template <typename T>
class AutoAllocated {
 public:
  explicit AutoAllocated(Context context) : context_(context) {}
  AutoAllocated(const AutoAllocated&) = delete;
  AutoAllocated& operator=(const AutoAllocated&) = delete;
  ~AutoAllocated() {
    if (memory_ != nullptr) freeMemory(context_, memory_);
  }

  T** receiver() { return &memory_; }
  T* get() const { return memory_; }

 private:
  Context context_;
  T* memory_ = nullptr;
};

// A context released when this goes out of scope.
class ScopedContext {
 public:
  ScopedContext() = default;
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  ~ScopedContext() {
    if (established_) releaseContext(context_);
  }

  int32_t establish() {
    const int32_t result = establishContext(&context_);
    established_ = result == kSuccess;
    return result;
  }
  Context get() const { return context_; }

 private:
  Context context_ = 0;
  bool established_ = false;
};

}  // namespace pcsc

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The platform's PC/SC header for tests that call PC/SC directly (over the fake), and the few
// names that differ between WinSCard and pcsc-lite.

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#else
#include <reader.h>
#include <winscard.h>
#endif

namespace pcsc_test {

#if defined(_WIN32)
using ReaderState = SCARD_READERSTATEA;
inline LONG listReaders(SCARDCONTEXT context, LPSTR names, LPDWORD length) {
  return SCardListReadersA(context, nullptr, names, length);
}
inline LONG connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                    SCARDHANDLE* card, DWORD* active) {
  return SCardConnectA(context, reader, shareMode, protocols, card, active);
}
inline LONG getStatusChange(SCARDCONTEXT context, DWORD timeout, ReaderState* states,
                            DWORD count) {
  return SCardGetStatusChangeA(context, timeout, states, count);
}
constexpr size_t kReaderStateAtrSize = 36;
#else
using ReaderState = SCARD_READERSTATE;
inline LONG listReaders(SCARDCONTEXT context, LPSTR names, LPDWORD length) {
  return SCardListReaders(context, nullptr, names, length);
}
inline LONG connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                    SCARDHANDLE* card, DWORD* active) {
  return SCardConnect(context, reader, shareMode, protocols, card, active);
}
inline LONG getStatusChange(SCARDCONTEXT context, DWORD timeout, ReaderState* states,
                            DWORD count) {
  return SCardGetStatusChange(context, timeout, states, count);
}
constexpr size_t kReaderStateAtrSize = MAX_ATR_SIZE;
#endif

// A PC/SC result as the fake's control functions take it.
inline uint32_t code(LONG result) { return static_cast<uint32_t>(result); }

}  // namespace pcsc_test

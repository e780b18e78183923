// SPDX-License-Identifier: Apache-2.0
#pragma once

// The PC/SC types and constants the fake serves. On Linux they come from pcsc-lite's own header,
// so the fake's functions have exactly the signatures the library was compiled against. On
// Windows the fake is winscard.dll itself and must not see the import declarations of the
// platform header, so the few types it needs are declared here with their Windows widths.

#include <cstdint>

#if defined(_WIN32)

#define FAKE_PCSC_API __stdcall
// The ANSI forms of the functions that have A and W forms.
#define FAKE_PCSC_ANSI(name) name##A

using BYTE = unsigned char;
using DWORD = unsigned long;
using LONG = long;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using LPCBYTE = const BYTE*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
// ULONG_PTR: pointer-sized, 32 bits on i686 and 64 bits on x86_64 (DWORD and LONG stay 32).
using SCARDCONTEXT = uintptr_t;
using SCARDHANDLE = uintptr_t;
using LPSCARDCONTEXT = SCARDCONTEXT*;
using LPSCARDHANDLE = SCARDHANDLE*;

struct SCARD_IO_REQUEST {
  DWORD dwProtocol;
  DWORD cbPciLength;
};

constexpr int kReaderStateAtrSize = 36;

struct SCARD_READERSTATEA {
  LPCSTR szReader;
  LPVOID pvUserData;
  DWORD dwCurrentState;
  DWORD dwEventState;
  DWORD cbAtr;
  BYTE rgbAtr[kReaderStateAtrSize];
};
using SCARD_READERSTATE = SCARD_READERSTATEA;

// The layouts the callers' platform header gives these records on 32- and 64-bit Windows.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4, "DWORD and LONG are 32 bits on Windows");
static_assert(sizeof(SCARD_IO_REQUEST) == 8, "SCARD_IO_REQUEST is two 32-bit words");
static_assert(sizeof(SCARD_READERSTATEA) == (sizeof(void*) == 8 ? 64 : 56),
              "SCARD_READERSTATEA: two pointers, three DWORDs and 36 ATR bytes");

constexpr LONG kPcscCode(uint32_t code) { return static_cast<LONG>(code); }

#define SCARD_S_SUCCESS 0L
#define SCARD_F_INTERNAL_ERROR kPcscCode(0x80100001u)
#define SCARD_E_INVALID_HANDLE kPcscCode(0x80100003u)
#define SCARD_E_INVALID_PARAMETER kPcscCode(0x80100004u)
#define SCARD_E_NO_MEMORY kPcscCode(0x80100006u)
#define SCARD_E_INSUFFICIENT_BUFFER kPcscCode(0x80100008u)
#define SCARD_E_UNKNOWN_READER kPcscCode(0x80100009u)
#define SCARD_E_TIMEOUT kPcscCode(0x8010000Au)
#define SCARD_E_SHARING_VIOLATION kPcscCode(0x8010000Bu)
#define SCARD_E_NO_SMARTCARD kPcscCode(0x8010000Cu)
#define SCARD_E_PROTO_MISMATCH kPcscCode(0x8010000Fu)
#define SCARD_E_INVALID_VALUE kPcscCode(0x80100011u)
#define SCARD_E_NOT_TRANSACTED kPcscCode(0x80100016u)
#define SCARD_E_READER_UNAVAILABLE kPcscCode(0x80100017u)
#define SCARD_E_NO_SERVICE kPcscCode(0x8010001Du)
#define SCARD_E_UNSUPPORTED_FEATURE kPcscCode(0x80100022u)
#define SCARD_E_NO_READERS_AVAILABLE kPcscCode(0x8010002Eu)
#define SCARD_W_RESET_CARD kPcscCode(0x80100068u)
#define SCARD_W_REMOVED_CARD kPcscCode(0x80100069u)

#define SCARD_AUTOALLOCATE static_cast<DWORD>(-1)
#define SCARD_SCOPE_USER 0
#define SCARD_SCOPE_TERMINAL 1
#define SCARD_SCOPE_SYSTEM 2
#define SCARD_PROTOCOL_UNDEFINED 0x0
#define SCARD_PROTOCOL_T0 0x1
#define SCARD_PROTOCOL_T1 0x2
#define SCARD_PROTOCOL_RAW 0x10000
#define SCARD_SHARE_EXCLUSIVE 1
#define SCARD_SHARE_SHARED 2
#define SCARD_SHARE_DIRECT 3
#define SCARD_LEAVE_CARD 0
#define SCARD_RESET_CARD 1
#define SCARD_UNPOWER_CARD 2
#define SCARD_EJECT_CARD 3
#define SCARD_STATE_UNAWARE 0x0
#define SCARD_STATE_IGNORE 0x1
#define SCARD_STATE_CHANGED 0x2
#define SCARD_STATE_UNKNOWN 0x4
#define SCARD_STATE_EMPTY 0x10
#define SCARD_STATE_PRESENT 0x20
#define SCARD_STATE_EXCLUSIVE 0x80
#define SCARD_STATE_INUSE 0x100
#define INFINITE 0xFFFFFFFFul
#define SCARD_ATTR_VENDOR_IFD_TYPE 0x00010101ul
#define SCARD_ATTR_ATR_STRING 0x00090303ul

#else

#include <reader.h>
#include <winscard.h>

#define FAKE_PCSC_API
#define FAKE_PCSC_ANSI(name) name

constexpr int kReaderStateAtrSize = MAX_ATR_SIZE;

#endif

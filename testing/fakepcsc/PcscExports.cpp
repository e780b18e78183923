// SPDX-License-Identifier: Apache-2.0
// The PC/SC functions the library calls, with the platform's own signatures.

#include "fakepcsc/Fake.h"

using fakepcsc::internal::Fake;

extern "C" {

// A const at namespace scope has internal linkage in C++, even inside extern "C"; the extern
// keyword gives these three external linkage so that callers can link to them. Each length covers
// the bare header alone, since no protocol-specific bytes follow it.
extern const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
extern const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
extern const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

// The two unnamed pointers are dropped, so whatever a caller passes there has no effect. Neither
// the lock nor the call count is handled here: Fake::serve does both.
LONG FAKE_PCSC_API SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID,
                                         LPSCARDCONTEXT phContext) {
  return Fake::instance().establishContext(dwScope, phContext);
}

LONG FAKE_PCSC_API SCardReleaseContext(SCARDCONTEXT hContext) {
  return Fake::instance().releaseContext(hContext);
}

// The macro yields SCardListReadersA on Windows and the plain name elsewhere. The unnamed string
// is the reader group filter, which is ignored.
LONG FAKE_PCSC_API FAKE_PCSC_ANSI(SCardListReaders)(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders,
                                                    LPDWORD pcchReaders) {
  // With SCARD_AUTOALLOCATE as the length, PC/SC takes mszReaders as the address of a char*, so
  // both pointers must go on untouched.
  return Fake::instance().listReaders(hContext, mszReaders, pcchReaders);
}

LONG FAKE_PCSC_API SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) {
  return Fake::instance().freeMemory(hContext, pvMem);
}

LONG FAKE_PCSC_API FAKE_PCSC_ANSI(SCardConnect)(SCARDCONTEXT hContext, LPCSTR szReader,
                                                DWORD dwShareMode, DWORD dwPreferredProtocols,
                                                LPSCARDHANDLE phCard,
                                                LPDWORD pdwActiveProtocol) {
  return Fake::instance().connect(hContext, szReader, dwShareMode, dwPreferredProtocols, phCard,
                                  pdwActiveProtocol);
}

// There is no handle output, unlike SCardConnect: the caller goes on using the same hCard.
LONG FAKE_PCSC_API SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode,
                                  DWORD dwPreferredProtocols, DWORD dwInitialization,
                                  LPDWORD pdwActiveProtocol) {
  return Fake::instance().reconnect(hCard, dwShareMode, dwPreferredProtocols, dwInitialization,
                                    pdwActiveProtocol);
}

LONG FAKE_PCSC_API SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  return Fake::instance().disconnect(hCard, dwDisposition);
}

LONG FAKE_PCSC_API SCardCancel(SCARDCONTEXT hContext) {
  return Fake::instance().cancel(hContext);
}

// The caller's array is passed on in place, so the element layout must match the caller's header.
// On 64-bit Windows an entry is 8 + 8 + 3 * 4 + 36 = 64 bytes, which puts the second one at offset
// 64.
LONG FAKE_PCSC_API FAKE_PCSC_ANSI(SCardGetStatusChange)(SCARDCONTEXT hContext, DWORD dwTimeout,
                                                        SCARD_READERSTATE* rgReaderStates,
                                                        DWORD cReaders) {
  return Fake::instance().getStatusChange(hContext, dwTimeout, rgReaderStates, cReaders);
}

// In PC/SC pcbRecvLength works both ways: buffer capacity on entry, response length on return.
LONG FAKE_PCSC_API SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci,
                                 LPCBYTE pbSendBuffer, DWORD cbSendLength,
                                 SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                                 LPDWORD pcbRecvLength) {
  return Fake::instance().transmit(hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci,
                                   pbRecvBuffer, pcbRecvLength);
}

LONG FAKE_PCSC_API SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr,
                                  LPDWORD pcbAttrLen) {
  return Fake::instance().getAttrib(hCard, dwAttrId, pbAttr, pcbAttrLen);
}

LONG FAKE_PCSC_API SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPCBYTE pbAttr,
                                  DWORD cbAttrLen) {
  return Fake::instance().setAttrib(hCard, dwAttrId, pbAttr, cbAttrLen);
}

// Unlike SCardTransmit, the capacity comes by value in cbRecvLength and the output length goes
// back separately through lpBytesReturned.
LONG FAKE_PCSC_API SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID pbSendBuffer,
                                DWORD cbSendLength, LPVOID pbRecvBuffer, DWORD cbRecvLength,
                                LPDWORD lpBytesReturned) {
  return Fake::instance().control(hCard, dwControlCode, pbSendBuffer, cbSendLength, pbRecvBuffer,
                                  cbRecvLength, lpBytesReturned);
}

}  // extern "C"

// SPDX-License-Identifier: Apache-2.0
#include "platform/Pcsc.h"

namespace pcsc {

namespace {

// LONG is 64 bits under pcsc-lite on 64-bit Linux; its codes fit the low 32 bits.
int32_t result(LONG value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

#ifdef _WIN32
// Forwards each wrapper to its PC/SC call and narrows the returned code through result(). The
// functions that take text go through this macro, which picks the A form on Windows because reader
// names are char strings here. A caller establishes a context, lists or watches readers on it,
// connects to get a card handle, exchanges data over that handle, then disconnects and releases
// the context. Nothing is stored between calls.
#define EK_SCARD_TEXT(function) function##A
#else
#define EK_SCARD_TEXT(function) function
#endif

}  // namespace

const IoRequest* t0Pci() { return SCARD_PCI_T0; }
const IoRequest* t1Pci() { return SCARD_PCI_T1; }

int32_t establishContext(Context* context) {
  return result(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, context));
}

int32_t releaseContext(Context context) { return result(SCardReleaseContext(context)); }

int32_t listReaders(Context context, char** names, Dword* length) {
  *length = SCARD_AUTOALLOCATE;
  // With SCARD_AUTOALLOCATE as the length, the platform takes the buffer argument as the address
  // of a pointer to set, hence the cast from char** to char*.
  return result(
      EK_SCARD_TEXT(SCardListReaders)(context, nullptr, reinterpret_cast<char*>(names), length));
}

int32_t freeMemory(Context context, const void* memory) {
  return result(SCardFreeMemory(context, memory));
}

// Ends a getStatusChange that is blocking on this context, so it is called from another thread.
int32_t cancel(Context context) { return result(SCardCancel(context)); }

int32_t getStatusChange(Context context, Dword timeoutMs, ReaderState* states, Dword count) {
  // The platform writes the new state of each reader back into the caller's array.
  return result(EK_SCARD_TEXT(SCardGetStatusChange)(context, timeoutMs, states, count));
}

int32_t connect(Context context, const char* reader, Dword shareMode, Dword protocols, Handle* card,
                Dword* activeProtocol) {
  return result(EK_SCARD_TEXT(SCardConnect)(context, reader, shareMode, protocols, card,
                                            activeProtocol));
}

int32_t reconnect(Handle card, Dword shareMode, Dword protocols, Dword initialization,
                  Dword* activeProtocol) {
  return result(SCardReconnect(card, shareMode, protocols, initialization, activeProtocol));
}

int32_t disconnect(Handle card, Dword disposition) {
  return result(SCardDisconnect(card, disposition));
}

int32_t transmit(Handle card, const IoRequest* sendPci, const byte* command, Dword commandLength,
                 byte* response, Dword* responseLength) {
  // *responseLength must hold the size of response on entry; it holds the number of bytes received
  // on return, so it has to be set again before each call.
  return result(
      SCardTransmit(card, sendPci, command, commandLength, nullptr, response, responseLength));
}

int32_t getAttrib(Handle card, Dword id, byte* buffer, Dword* length) {
  return result(SCardGetAttrib(card, id, buffer, length));
}

int32_t getAttribAllocated(Handle card, Dword id, byte** buffer, Dword* length) {
  *length = SCARD_AUTOALLOCATE;
  // The same convention as in listReaders: buffer is really a byte** passed as byte*.
  return result(SCardGetAttrib(card, id, reinterpret_cast<byte*>(buffer), length));
}

int32_t setAttrib(Handle card, Dword id, const byte* value, Dword length) {
  return result(SCardSetAttrib(card, id, value, length));
}

int32_t control(Handle card, Dword code, const void* in, Dword inLength, void* out,
                Dword outLength, Dword* returned) {
  return result(SCardControl(card, code, in, inLength, out, outLength, returned));
}

}  // namespace pcsc

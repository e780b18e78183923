// SPDX-License-Identifier: Apache-2.0
#pragma once

// Control of the in-process fake PC/SC: virtual readers, cards in them, forced results, and what
// the code under test did. The fake is libpcsclite.so.1 on Linux and winscard.dll on Windows, so
// the library under test runs over it unchanged.
//
// The exported control functions (fakepcsc_*) take only plain types, because on Windows the fake
// is a DLL with its own copy of the C++ runtime; the inline wrappers in namespace fakepcsc below
// are compiled into the test program and are the interface to use.
//
// Everything the fake was not set up for (an unknown reader in a control call, a forced result
// that never came due, an SCardControl nobody configured, a pointer freed that the fake never
// handed out, ...) is recorded as a problem and printed to stderr at once. FakePcscSession.h
// turns the problems into GoogleTest failures.
//
// A card is called from inside the fake; its operations must not throw.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cardsim/SimulatedCard.h"

#if defined(_WIN32)
#define FAKEPCSC_CALL __cdecl
#else
#define FAKEPCSC_CALL
#endif

extern "C" {

// One exchange as the fake keeps it; the pointers stay valid until the next control call.
struct FakePcscExchangeView {
  const uint8_t* command;
  int32_t commandLength;
  const uint8_t* response;
  int32_t responseLength;
  uint32_t result;
  int32_t reachedCard;
};

struct FakePcscControlView {
  uint32_t code;
  const uint8_t* input;
  int32_t inputLength;
};

typedef void(FAKEPCSC_CALL* FakePcscRelease)(void* owner);

void FAKEPCSC_CALL fakepcsc_reset(void);
int32_t FAKEPCSC_CALL fakepcsc_addReader(const char* name);
int32_t FAKEPCSC_CALL fakepcsc_removeReader(const char* name);
// Takes ownership in every case: `release(owner)` is called once the fake lets go of the card.
int32_t FAKEPCSC_CALL fakepcsc_insertCard(const char* reader, cardsim::SimulatedCard* card,
                                          FakePcscRelease release, void* owner);
int32_t FAKEPCSC_CALL fakepcsc_removeCard(const char* reader);
int32_t FAKEPCSC_CALL fakepcsc_setAttribute(const char* reader, uint32_t id, const uint8_t* value,
                                            int32_t length);
// Length of the attribute, or -1 when the reader has none; copies at most `capacity` bytes.
int32_t FAKEPCSC_CALL fakepcsc_attribute(const char* reader, uint32_t id, uint8_t* value,
                                         int32_t capacity);
void FAKEPCSC_CALL fakepcsc_failCall(int32_t function, int32_t n, uint32_t result, int32_t repeat,
                                     int32_t mode);
void FAKEPCSC_CALL fakepcsc_forceTransmitResponse(int32_t n, const uint8_t* response,
                                                  int32_t length, int32_t reportedLength);
void FAKEPCSC_CALL fakepcsc_setControlAnswer(uint32_t result, const uint8_t* output,
                                             int32_t length);
int32_t FAKEPCSC_CALL fakepcsc_callCount(int32_t function);
void FAKEPCSC_CALL fakepcsc_setServiceRunning(int32_t running);
int32_t FAKEPCSC_CALL fakepcsc_openContexts(void);
int32_t FAKEPCSC_CALL fakepcsc_openCardHandles(void);
int32_t FAKEPCSC_CALL fakepcsc_outstandingAllocations(void);
// Number of entries, or -1 for an unknown reader.
int32_t FAKEPCSC_CALL fakepcsc_exchangeCount(const char* reader);
int32_t FAKEPCSC_CALL fakepcsc_exchange(const char* reader, int32_t index,
                                        FakePcscExchangeView* view);
int32_t FAKEPCSC_CALL fakepcsc_controlCount(const char* reader);
int32_t FAKEPCSC_CALL fakepcsc_control(const char* reader, int32_t index,
                                       FakePcscControlView* view);
// The PC/SC name of a Function value, for messages.
const char* FAKEPCSC_CALL fakepcsc_functionName(int32_t function);
void FAKEPCSC_CALL fakepcsc_reportProblem(const char* text);
// Turns forcings that never came due into problems; returns the number of problems.
int32_t FAKEPCSC_CALL fakepcsc_finish(void);
int32_t FAKEPCSC_CALL fakepcsc_problemCount(void);
void FAKEPCSC_CALL fakepcsc_clearProblems(void);
const char* FAKEPCSC_CALL fakepcsc_problem(int32_t index);

}  // extern "C"

namespace fakepcsc {

using Bytes = std::vector<uint8_t>;

// The PC/SC calls the fake serves; calls are counted per function from 1 since the last reset.
enum class Function : int32_t {
  EstablishContext,
  ReleaseContext,
  ListReaders,
  FreeMemory,
  Connect,
  Reconnect,
  Disconnect,
  Cancel,
  GetStatusChange,
  Transmit,
  GetAttrib,
  SetAttrib,
  Control,
  Count
};

enum class Repeat : int32_t {
  Once,        // only the n-th call
  FromThenOn,  // the n-th call and every later one
};

enum class Mode : int32_t {
  InsteadOfCall,  // the call does nothing but return the result; no output is written
  AfterCall,      // the call is carried out (outputs written), then its result is replaced
};

struct Exchange {
  Bytes command;
  Bytes response;    // what the caller received; empty when the call failed
  uint32_t result;   // what SCardTransmit returned
  bool reachedCard;  // false when a forced result or response stood in for the card
};

struct ControlRecord {
  uint32_t code;
  Bytes input;
};

// Everything back to nothing: no readers, contexts, handles, forcings, logs, counts or problems.
// Handles handed out before stay invalid.
inline void reset() { fakepcsc_reset(); }

// Readers are listed in the order they were added. Names must be unique and not empty.
inline bool addReader(const std::string& name) { return fakepcsc_addReader(name.c_str()) == 0; }
inline bool removeReader(const std::string& name) {
  return fakepcsc_removeReader(name.c_str()) == 0;
}

namespace detail {
inline void FAKEPCSC_CALL releaseSharedCard(void* owner) {
  delete static_cast<std::shared_ptr<cardsim::SimulatedCard>*>(owner);
}
}  // namespace detail

// Inserting powers the card up (reset()). The reader must be empty.
inline bool insertCard(const std::string& reader, std::shared_ptr<cardsim::SimulatedCard> card) {
  auto* owner = new std::shared_ptr<cardsim::SimulatedCard>(std::move(card));
  return fakepcsc_insertCard(reader.c_str(), owner->get(), &detail::releaseSharedCard, owner) == 0;
}
// Pulls the card out; handles on it then get SCARD_W_REMOVED_CARD until they reconnect.
inline bool removeCard(const std::string& reader) {
  return fakepcsc_removeCard(reader.c_str()) == 0;
}

// A reader attribute as SCardGetAttrib reports it. SCARD_ATTR_ATR_STRING always comes from the card.
inline bool setAttribute(const std::string& reader, uint32_t id, const Bytes& value) {
  return fakepcsc_setAttribute(reader.c_str(), id, value.data(),
                               static_cast<int32_t>(value.size())) == 0;
}
// SCARD_ATTR_VENDOR_IFD_TYPE (0x00010101), stored as the text without a terminating zero.
inline bool setVendorIfdType(const std::string& reader, const std::string& type) {
  return setAttribute(reader, 0x00010101u, Bytes(type.begin(), type.end()));
}
// The stored attribute (also what SCardSetAttrib wrote), or nothing when there is none.
inline std::pair<bool, Bytes> attribute(const std::string& reader, uint32_t id) {
  int32_t length = fakepcsc_attribute(reader.c_str(), id, nullptr, 0);
  if (length < 0) return {false, {}};
  Bytes value(static_cast<size_t>(length));
  fakepcsc_attribute(reader.c_str(), id, value.data(), length);
  return {true, value};
}

// The n-th call (from 1) of `function` returns `result`.
inline void failCall(Function function, int32_t n, uint32_t result, Repeat repeat = Repeat::Once,
                     Mode mode = Mode::InsteadOfCall) {
  fakepcsc_failCall(static_cast<int32_t>(function), n, result, static_cast<int32_t>(repeat),
                    static_cast<int32_t>(mode));
}

// The n-th call of SCardTransmit gets `response` instead of asking the card, provided the call
// gets as far as the card (valid handle and arguments, card present). With `reportedLength` >= 0 the fake writes what fits into the caller's buffer,
// reports that length whatever it is, and succeeds (a driver that lies about the length).
inline void forceTransmitResponse(int32_t n, const Bytes& response, int32_t reportedLength = -1) {
  fakepcsc_forceTransmitResponse(n, response.data(), static_cast<int32_t>(response.size()),
                                 reportedLength);
}

// What SCardControl returns from now on. Until this is set, SCardControl is a problem.
inline void setControlAnswer(uint32_t result, const Bytes& output = {}) {
  fakepcsc_setControlAnswer(result, output.data(), static_cast<int32_t>(output.size()));
}

// The resource manager stopping or starting again. While it is stopped no context can be
// established (SCARD_E_NO_SERVICE); every context and card handle of before is lost for good:
// calls on a lost context return SCARD_E_NO_SERVICE, on a lost card handle
// SCARD_E_INVALID_HANDLE. A lost context counts in openContexts() until it is released.
inline void stopService() { fakepcsc_setServiceRunning(0); }
inline void startService() { fakepcsc_setServiceRunning(1); }

inline const char* functionName(Function function) {
  return fakepcsc_functionName(static_cast<int32_t>(function));
}

inline int32_t callCount(Function function) {
  return fakepcsc_callCount(static_cast<int32_t>(function));
}
inline int32_t openContexts() { return fakepcsc_openContexts(); }
inline int32_t openCardHandles() { return fakepcsc_openCardHandles(); }
// Blocks handed out with SCARD_AUTOALLOCATE and not yet given back with SCardFreeMemory.
inline int32_t outstandingAllocations() { return fakepcsc_outstandingAllocations(); }

inline Bytes copyBytes(const uint8_t* data, int32_t length) {
  return length > 0 ? Bytes(data, data + length) : Bytes();
}

// Every SCardTransmit on a valid handle of the reader, in order.
inline std::vector<Exchange> exchanges(const std::string& reader) {
  std::vector<Exchange> log;
  int32_t count = fakepcsc_exchangeCount(reader.c_str());
  for (int32_t i = 0; i < count; ++i) {
    FakePcscExchangeView view{};
    if (fakepcsc_exchange(reader.c_str(), i, &view) != 0) break;
    log.push_back({copyBytes(view.command, view.commandLength),
                   copyBytes(view.response, view.responseLength), view.result,
                   view.reachedCard != 0});
  }
  return log;
}

// Only the command units of exchanges(reader).
inline std::vector<Bytes> commands(const std::string& reader) {
  std::vector<Bytes> sent;
  for (Exchange& exchange : exchanges(reader)) sent.push_back(std::move(exchange.command));
  return sent;
}

inline std::vector<ControlRecord> controls(const std::string& reader) {
  std::vector<ControlRecord> log;
  int32_t count = fakepcsc_controlCount(reader.c_str());
  for (int32_t i = 0; i < count; ++i) {
    FakePcscControlView view{};
    if (fakepcsc_control(reader.c_str(), i, &view) != 0) break;
    log.push_back({view.code, copyBytes(view.input, view.inputLength)});
  }
  return log;
}

inline void reportProblem(const std::string& text) { fakepcsc_reportProblem(text.c_str()); }

inline std::vector<std::string> problems() {
  std::vector<std::string> all;
  int32_t count = fakepcsc_problemCount();
  for (int32_t i = 0; i < count; ++i) all.emplace_back(fakepcsc_problem(i));
  return all;
}

// For a test that provokes problems on purpose: the problems so far, which the fake then forgets.
inline std::vector<std::string> takeProblems() {
  std::vector<std::string> all = problems();
  fakepcsc_clearProblems();
  return all;
}

// The problems, with every forcing that never came due added.
inline std::vector<std::string> finish() {
  fakepcsc_finish();
  return problems();
}

}  // namespace fakepcsc

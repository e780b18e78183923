// SPDX-License-Identifier: Apache-2.0
// The control functions of FakePcsc.h as the fake exports them.

#include <memory>
#include <string>

#include "fakepcsc/Fake.h"

using fakepcsc::Bytes;
using fakepcsc::internal::CardSlot;
using fakepcsc::internal::Fake;

namespace {

// Wraps the one Fake instance in plain C functions, through which a test program scripts readers,
// cards and failures and reads back what was recorded. Apart from the lookup of function names and
// an early check in fakepcsc_insertCard, the work runs inside guarded, which holds the fake's
// mutex and turns an exception into a recorded problem plus a failure value. Raw pointers with
// lengths become Bytes here, while names and call numbers are checked by Fake. Exchange views and
// problem texts point into the fake's own storage and outlive the lock, so they must be read
// before that storage changes.
Fake& fake() { return Fake::instance(); }

// A null pointer, or a length of zero or less, gives an empty value, so a caller may pass null and
// 0 for no data.
Bytes bytesOf(const uint8_t* data, int32_t length) {
  return data && length > 0 ? Bytes(data, data + length) : Bytes();
}

// No exception may cross into the test program, which has a runtime of its own on Windows.
template <typename Result, typename Body>
Result guarded(const char* operation, Result failure, Body&& body) {
  // The lock lives inside the try block, so it is released before the handler runs, and problem
  // takes it again itself. The mutex has to be recursive because methods such as Fake::addReader
  // lock it a second time.
  try {
    std::lock_guard<std::recursive_mutex> lock(fake().mutex);
    return body();
  } catch (...) {
    fake().problem(std::string(operation) + " failed with an exception inside the fake");
    return failure;
  }
}

// For functions without a result: the 0 only satisfies the other overload and is dropped, so an
// exception shows up as a recorded problem and nowhere else.
template <typename Body>
void guarded(const char* operation, Body&& body) {
  guarded(operation, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace

extern "C" {

void FAKEPCSC_CALL fakepcsc_reset(void) {
  guarded("reset", [] { fake().reset(); });
}

int32_t FAKEPCSC_CALL fakepcsc_addReader(const char* name) {
  return guarded("addReader", -1, [&] { return fake().addReader(name); });
}

int32_t FAKEPCSC_CALL fakepcsc_removeReader(const char* name) {
  return guarded("removeReader", -1, [&] { return fake().removeReader(name); });
}

int32_t FAKEPCSC_CALL fakepcsc_insertCard(const char* reader, cardsim::SimulatedCard* card,
                                          FakePcscRelease release, void* owner) {
  // Refused before a slot exists, so the card stays with the caller. problem locks the mutex
  // itself and can therefore be called outside guarded.
  if (!release) {
    fake().problem("insertCard: no release function for the card");
    return -1;
  }
  return guarded("insertCard", -1, [&] {
    // The slot is shared so that Fake::exchange can keep the card alive while its reader is being
    // emptied. A null card is refused later, in Fake::insertCard.
    auto slot = std::make_shared<CardSlot>();
    slot->card = card;
    slot->release = release;
    slot->owner = owner;
    return fake().insertCard(reader, std::move(slot));
  });
}

int32_t FAKEPCSC_CALL fakepcsc_removeCard(const char* reader) {
  return guarded("removeCard", -1, [&] { return fake().removeCard(reader); });
}

int32_t FAKEPCSC_CALL fakepcsc_setAttribute(const char* reader, uint32_t id, const uint8_t* value,
                                            int32_t length) {
  return guarded("setAttribute", -1,
                 [&] { return fake().setAttribute(reader, id, bytesOf(value, length)); });
}

int32_t FAKEPCSC_CALL fakepcsc_attribute(const char* reader, uint32_t id, uint8_t* value,
                                         int32_t capacity) {
  return guarded("attribute", -1, [&]() -> int32_t {
    const Bytes* stored = fake().attribute(reader, id);
    // An attribute that is not set gives -1 quietly; an unknown reader gives -1 too, but
    // controlledReader also records a problem.
    if (!stored) return -1;
    // Copies what fits and still returns the full size: with 10 bytes stored and a capacity of 4,
    // 4 are copied and 10 is returned. A null value asks for the size alone.
    for (int32_t i = 0; value && i < capacity && i < static_cast<int32_t>(stored->size()); ++i)
      value[i] = (*stored)[static_cast<size_t>(i)];
    return static_cast<int32_t>(stored->size());
  });
}

void FAKEPCSC_CALL fakepcsc_failCall(int32_t function, int32_t n, uint32_t result, int32_t repeat,
                                     int32_t mode) {
  guarded("failCall", [&] { fake().failCall(function, n, result, repeat, mode); });
}

void FAKEPCSC_CALL fakepcsc_forceTransmitResponse(int32_t n, const uint8_t* response,
                                                  int32_t length, int32_t reportedLength) {
  guarded("forceTransmitResponse",
          [&] { fake().forceTransmitResponse(n, bytesOf(response, length), reportedLength); });
}

void FAKEPCSC_CALL fakepcsc_setControlAnswer(uint32_t result, const uint8_t* output,
                                             int32_t length) {
  guarded("setControlAnswer", [&] { fake().setControlAnswer(result, bytesOf(output, length)); });
}

int32_t FAKEPCSC_CALL fakepcsc_callCount(int32_t function) {
  return guarded("callCount", -1, [&] { return fake().callCount(function); });
}

void FAKEPCSC_CALL fakepcsc_setServiceRunning(int32_t running) {
  guarded("setServiceRunning", [&] { fake().setServiceRunning(running != 0); });
}

int32_t FAKEPCSC_CALL fakepcsc_openContexts(void) {
  return guarded("openContexts", -1, [] { return fake().openContexts(); });
}

int32_t FAKEPCSC_CALL fakepcsc_openCardHandles(void) {
  return guarded("openCardHandles", -1, [] { return fake().openCardHandles(); });
}

int32_t FAKEPCSC_CALL fakepcsc_outstandingAllocations(void) {
  return guarded("outstandingAllocations", -1, [] { return fake().outstandingAllocations(); });
}

int32_t FAKEPCSC_CALL fakepcsc_exchangeCount(const char* reader) {
  return guarded("exchangeCount", -1, [&]() -> int32_t {
    auto* log = fake().exchanges(reader);
    // -1 means an unknown reader, which is also recorded as a problem; a known reader without
    // exchanges gives 0.
    return log ? static_cast<int32_t>(log->size()) : -1;
  });
}

int32_t FAKEPCSC_CALL fakepcsc_exchange(const char* reader, int32_t index,
                                        FakePcscExchangeView* view) {
  return guarded("exchange", -1, [&]() -> int32_t {
    auto* log = fake().exchanges(reader);
    if (!log || !view || index < 0 || index >= static_cast<int32_t>(log->size())) return -1;
    // The view borrows the entry's buffers without copying them. Removing the reader or resetting
    // the fake destroys the log, so a caller copies whatever it wants to keep.
    const fakepcsc::Exchange& entry = (*log)[static_cast<size_t>(index)];
    *view = {entry.command.data(),  static_cast<int32_t>(entry.command.size()),
             entry.response.data(), static_cast<int32_t>(entry.response.size()),
             entry.result,          entry.reachedCard ? 1 : 0};
    return 0;
  });
}

int32_t FAKEPCSC_CALL fakepcsc_controlCount(const char* reader) {
  return guarded("controlCount", -1, [&]() -> int32_t {
    auto* log = fake().controls(reader);
    return log ? static_cast<int32_t>(log->size()) : -1;
  });
}

int32_t FAKEPCSC_CALL fakepcsc_control(const char* reader, int32_t index,
                                       FakePcscControlView* view) {
  return guarded("control", -1, [&]() -> int32_t {
    auto* log = fake().controls(reader);
    if (!log || !view || index < 0 || index >= static_cast<int32_t>(log->size())) return -1;
    // A loan as in fakepcsc_exchange: the input pointer leads into the log entry.
    const fakepcsc::ControlRecord& entry = (*log)[static_cast<size_t>(index)];
    *view = {entry.code, entry.input.data(), static_cast<int32_t>(entry.input.size())};
    return 0;
  });
}

const char* FAKEPCSC_CALL fakepcsc_functionName(int32_t function) {
  // Needs no guard, since the lookup reads a constant table and no state of the fake.
  return fakepcsc::internal::pcscName(static_cast<fakepcsc::Function>(function));
}

void FAKEPCSC_CALL fakepcsc_reportProblem(const char* text) {
  guarded("reportProblem", [&] { fake().problem(text ? text : "(no text)"); });
}

int32_t FAKEPCSC_CALL fakepcsc_finish(void) {
  // The result counts every problem still on the list, not just those that finish adds.
  return guarded("finish", -1, [] { return fake().finish(); });
}

int32_t FAKEPCSC_CALL fakepcsc_problemCount(void) {
  return guarded("problemCount", -1,
                 [] { return static_cast<int32_t>(fake().problems().size()); });
}

void FAKEPCSC_CALL fakepcsc_clearProblems(void) {
  guarded("clearProblems", [] { fake().clearProblems(); });
}

const char* FAKEPCSC_CALL fakepcsc_problem(int32_t index) {
  return guarded("problem", static_cast<const char*>(""), [&]() -> const char* {
    const auto& all = fake().problems();
    // A bad index gives an empty string, as an exception does, so the caller need not test for
    // null. A text that is returned belongs to the list and may become invalid when another
    // problem is recorded or the list is cleared.
    if (index < 0 || index >= static_cast<int32_t>(all.size())) return "";
    return all[static_cast<size_t>(index)].c_str();
  });
}

}  // extern "C"

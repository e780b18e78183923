// SPDX-License-Identifier: Apache-2.0
#include "fakepcsc/Fake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace fakepcsc::internal {

namespace {

// Simulates the PC/SC resource manager in memory: a test sets up readers, cards and forced results
// through the control half, and the program under test calls the PC/SC half, whose methods run
// their bodies through serve. State is linked by numbers instead of pointers: a handle stores its
// reader's id and the insertion and reset counts seen at connect or reconnect, and usable compares
// them to detect a removed, replaced or reset card. Misuse is recorded by problem, and finish adds
// the forcings that never came due. The recursive mutex lets a card call back into the fake on the
// same thread.
constexpr DWORD kKnownProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW;

// The text takes 10 characters and a terminator, so 16 bytes are enough for any value.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Direct mode is left out: connect reports it as a problem before it gets here, and reconnect
// refuses it as an invalid value.
bool validShareMode(DWORD shareMode) {
  return shareMode == SCARD_SHARE_EXCLUSIVE || shareMode == SCARD_SHARE_SHARED;
}

// Leaving and ejecting do not count as a reset, so other handles on the card stay usable after
// them.
bool resetsCard(DWORD disposition) {
  return disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD;
}

// Bits that say something about the reader; the count in the upper half is compared apart.
constexpr DWORD kComparedStateBits = 0xFFFF & ~static_cast<DWORD>(SCARD_STATE_CHANGED);

// The count catches a card swapped between two looks: known 0x00010020 and now 0x00030020 both say
// present, but counts 1 and 3 differ. A known count of 0 means the caller supplied none, so only
// the low bits decide.
bool stateDiffers(DWORD known, DWORD now) {
  if (((known ^ now) & kComparedStateBits) != 0) return true;
  DWORD knownCount = (known >> 16) & 0xFFFF;
  return knownCount != 0 && knownCount != ((now >> 16) & 0xFFFF);
}

// A raw connection has no protocol of its own for the card, so the card is addressed in the one it
// prefers.
cardsim::Protocol cardProtocol(DWORD protocol, const cardsim::SimulatedCard& card) {
  if (protocol == SCARD_PROTOCOL_T0) return cardsim::kT0;
  if (protocol == SCARD_PROTOCOL_T1) return cardsim::kT1;
  return card.preferredProtocol();
}

}  // namespace

// The names must stay in the order of the Function values, which serve as indexes. The index is
// unsigned, so one comparison covers every value outside the table.
const char* pcscName(Function function) {
  static const char* const names[kFunctionCount] = {
      "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders", "SCardFreeMemory",
      "SCardConnect",          "SCardReconnect",      "SCardDisconnect",  "SCardCancel",
      "SCardGetStatusChange",  "SCardTransmit",       "SCardGetAttrib",   "SCardSetAttrib",
      "SCardControl"};
  size_t index = static_cast<size_t>(function);
  return index < kFunctionCount ? names[index] : "unknown function";
}

Fake& Fake::instance() {
  // Never destroyed: cards still held at exit must not be released into a runtime that is gone.
  static Fake* fake = new Fake;
  // The instance is built on first use, so static objects such as the one in
  // CardFromEnvironment.cpp can call the fake before main begins.
  return *fake;
}

// ---- control ----

void Fake::reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Cards are released only once the fake is consistent again, in case one calls back.
  std::vector<Reader> oldReaders = std::move(readers_);
  // oldReaders is declared after the lock, so it is destroyed first: the cards go while the mutex
  // is still held, after all the assignments below.
  readers_.clear();
  contexts_.clear();
  lostContexts_.clear();
  serviceRunning_ = true;
  // The counters for handles, readers and insertions are not set back, so a handle or context
  // value from before the reset does not match a new one.
  handles_.clear();
  // Blocks from deliver that the program never freed are freed here; pointers to them are dead
  // after a reset.
  for (void* block : allocations_) std::free(block);
  allocations_.clear();
  calls_.fill(0);
  forcings_.clear();
  forcedResponses_.clear();
  controlAnswer_ = ControlAnswer{};
  problems_.clear();
}

// Locks for itself, so it can be called with or without the mutex held. The text is printed at
// once, so it is seen even if the test program dies before reading the list.
void Fake::problem(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::fprintf(stderr, "fake PC/SC: %s\n", text.c_str());
  problems_.push_back(text);
}

// The pointer leads into the readers_ vector, so adding or removing a reader invalidates it. A
// name that is not found is no problem here, because PC/SC calls answer it with an ordinary error
// code.
Reader* Fake::readerNamed(const char* name) {
  if (!name) return nullptr;
  for (Reader& reader : readers_)
    if (reader.name == name) return &reader;
  return nullptr;
}

// Handles find their reader by id because it survives moves within the vector. A reader removed
// and added again under the same name gets a new id, so old handles do not reach it.
Reader* Fake::readerWithId(uint32_t id) {
  for (Reader& reader : readers_)
    if (reader.id == id) return &reader;
  return nullptr;
}

// The lookup for control functions, where an unknown name is a mistake in the test and is
// therefore recorded as a problem.
Reader* Fake::controlledReader(const char* name, const char* operation) {
  Reader* reader = readerNamed(name);
  if (!reader)
    problem(std::string(operation) + ": no reader named \"" + (name ? name : "(null)") + "\"");
  return reader;
}

int32_t Fake::addReader(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!name || !*name) {
    problem("addReader: a reader needs a name");
    return -1;
  }
  if (readerNamed(name)) {
    problem(std::string("addReader: a reader named \"") + name + "\" exists already");
    return -1;
  }
  Reader reader;
  reader.id = ++lastReaderId_;
  reader.name = name;
  readers_.push_back(std::move(reader));
  return 0;
}

int32_t Fake::removeReader(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Reader* reader = controlledReader(name, "removeReader");
  if (!reader) return -1;
  // The reader is moved out first so that its card is let go when gone is destroyed, after the
  // list no longer holds the reader. Handles on it stay in handles_ and get
  // SCARD_E_READER_UNAVAILABLE from usable.
  Reader gone = std::move(*reader);
  readers_.erase(readers_.begin() + (reader - readers_.data()));
  return 0;
}

int32_t Fake::insertCard(const char* name, std::shared_ptr<CardSlot> slot) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Reader* reader = controlledReader(name, "insertCard");
  if (!reader) return -1;
  if (!slot->card) {
    problem("insertCard: no card given for \"" + reader->name + "\"");
    return -1;
  }
  // A card that has pulled itself out must be cleared away first, or the reader would still count
  // as occupied and the new card would be refused.
  noticeCardPulled(*reader);
  if (reader->card) {
    problem("insertCard: \"" + reader->name + "\" holds a card already");
    return -1;
  }
  reader->card = std::move(slot);
  // The new number makes handles from an earlier card stale: usable answers them with
  // SCARD_W_REMOVED_CARD, and they no longer count in sharing checks.
  reader->insertion = ++lastInsertion_;
  reader->resets = 0;
  ++reader->events;
  // Comes last, when the reader already shows the card, in case the card calls back. It is not
  // counted in resets, which starts at 0 for each insertion.
  reader->card->card->reset();  // power-up
  return 0;
}

int32_t Fake::removeCard(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Reader* reader = controlledReader(name, "removeCard");
  if (!reader) return -1;
  // If the card has already pulled itself out, this empties the reader and the call then reports
  // that there is no card to remove.
  noticeCardPulled(*reader);
  if (!reader->card) {
    problem("removeCard: \"" + reader->name + "\" holds no card");
    return -1;
  }
  pullCard(*reader);
  return 0;
}

int32_t Fake::setAttribute(const char* name, DWORD id, Bytes value) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Reader* reader = controlledReader(name, "setAttribute");
  if (!reader) return -1;
  // getAttrib asks the card itself for this attribute, so a value stored here would have no
  // effect.
  if (id == SCARD_ATTR_ATR_STRING) {
    problem("setAttribute: the ATR of \"" + reader->name + "\" comes from its card");
    return -1;
  }
  reader->attributes[id] = std::move(value);
  return 0;
}

// Takes no lock, because the pointer leads into the reader's attributes and is of use only while
// the caller holds the mutex, as fakepcsc_attribute does. exchanges and controls work the same
// way.
const Bytes* Fake::attribute(const char* name, DWORD id) {
  Reader* reader = controlledReader(name, "attribute");
  if (!reader) return nullptr;
  auto found = reader->attributes.find(id);
  return found == reader->attributes.end() ? nullptr : &found->second;
}

void Fake::failCall(int32_t function, int32_t n, uint32_t result, int32_t repeat, int32_t mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The numbers come from a C interface, so they are checked before they are cast to enumerations
  // and, in finish, used as an index into calls_.
  bool valid = function >= 0 && function < static_cast<int32_t>(kFunctionCount) && n >= 1 &&
               (repeat == static_cast<int32_t>(Repeat::Once) ||
                repeat == static_cast<int32_t>(Repeat::FromThenOn)) &&
               (mode == static_cast<int32_t>(Mode::InsteadOfCall) ||
                mode == static_cast<int32_t>(Mode::AfterCall));
  if (!valid) {
    problem("failCall: invalid arguments (function " + std::to_string(function) + ", call " +
            std::to_string(n) + ")");
    return;
  }
  forcings_.push_back({static_cast<Function>(function), n, result, static_cast<Repeat>(repeat),
                       static_cast<Mode>(mode)});
}

void Fake::forceTransmitResponse(int32_t n, Bytes response, int32_t reportedLength) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (n < 1) {
    problem("forceTransmitResponse: calls are counted from 1, not " + std::to_string(n));
    return;
  }
  // The number is compared with the count of SCardTransmit calls since the last reset, not since
  // this request: after 3 calls, the next one is number 4.
  forcedResponses_.push_back({n, std::move(response), reportedLength});
}

void Fake::setControlAnswer(uint32_t result, Bytes output) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Stays in force for later SCardControl calls until it is replaced or the fake is reset.
  controlAnswer_ = {true, result, std::move(output)};
}

int32_t Fake::callCount(int32_t function) const {
  if (function < 0 || function >= static_cast<int32_t>(kFunctionCount)) return -1;
  return calls_[static_cast<size_t>(function)];
}

const std::vector<Exchange>* Fake::exchanges(const char* name) {
  Reader* reader = controlledReader(name, "exchanges");
  return reader ? &reader->exchanges : nullptr;
}

const std::vector<ControlRecord>* Fake::controls(const char* name) {
  Reader* reader = controlledReader(name, "controls");
  return reader ? &reader->controls : nullptr;
}

// Meant for the end of a test: a forcing that never struck means the test did not exercise what it
// set up.
int32_t Fake::finish() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (Forcing& forcing : forcings_) {
    if (forcing.used) continue;
    // The flag serves this report alone. dueForcing does not look at it, so a forcing marked here
    // would still strike if its call came later.
    forcing.used = true;  // reported once
    problem(std::string("failCall(") + pcscName(forcing.function) + ", call " +
            std::to_string(forcing.n) + ", " + hex(forcing.result) +
            ") never came due: the function was called " +
            std::to_string(calls_[static_cast<size_t>(forcing.function)]) + " times");
  }
  // A response counts as used once exchange picks it, so an SCardTransmit refused earlier, for
  // instance for a bad handle, leaves it open and it is reported here.
  for (ForcedResponse& forced : forcedResponses_) {
    if (forced.used) continue;
    forced.used = true;
    problem("forceTransmitResponse(call " + std::to_string(forced.n) +
            ") never came due: no such SCardTransmit reached the card");
  }
  return static_cast<int32_t>(problems_.size());
}

Forcing* Fake::dueForcing(Function function, int32_t n) {
  for (Forcing& forcing : forcings_) {
    if (forcing.function != function) continue;
    // With n = 3, Once matches call 3 alone, while FromThenOn matches 3, 4, 5 and so on. The first
    // match in the order of registration wins; a later one for the same call is not marked as
    // used.
    if (forcing.n == n || (forcing.repeat == Repeat::FromThenOn && n > forcing.n)) {
      forcing.used = true;
      return &forcing;
    }
  }
  return nullptr;
}

ForcedResponse* Fake::dueResponse(int32_t n) {
  for (ForcedResponse& forced : forcedResponses_) {
    if (forced.n == n) {
      forced.used = true;
      return &forced;
    }
  }
  return nullptr;
}

// Stopping the service moves open contexts to the lost ones and drops the card handles, which are
// invalid from then on. Starting it again revives neither, so a program has to establish a new
// context and connect again. Readers and their cards stay as they are.
void Fake::setServiceRunning(bool running) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!running) {
    lostContexts_.insert(contexts_.begin(), contexts_.end());
    contexts_.clear();
    handles_.clear();
  }
  serviceRunning_ = running;
}

// ---- the resource manager's model ----

LONG Fake::contextCheck(SCARDCONTEXT context) const {
  // SCARD_S_SUCCESS is 0, which lets callers write the check as a condition that holds only for an
  // error. A context lost with the service is told apart from one that is not known at all.
  if (contextOpen(context)) return SCARD_S_SUCCESS;
  return lostContexts_.count(context) != 0 ? SCARD_E_NO_SERVICE : SCARD_E_INVALID_HANDLE;
}

// Contexts and card handles draw from one counter, so a context passed where a card handle is
// expected is not found by mistake.
uint32_t Fake::newHandleValue() { return ++lastHandleValue_; }

CardHandle* Fake::handleFor(SCARDHANDLE card) {
  auto found = handles_.find(card);
  return found == handles_.end() ? nullptr : &found->second;
}

// A card may pull itself out (a scripted removal); the reader sees that the next time it looks.
void Fake::noticeCardPulled(Reader& reader) {
  // Has to run before reader.card is relied on; otherwise a card that is already out would still
  // look present.
  if (reader.card && reader.card->card->removed()) pullCard(reader);
}

void Fake::pullCard(Reader& reader) {
  // The card is let go only once the reader shows empty, in case its release calls back.
  std::shared_ptr<CardSlot> gone = std::move(reader.card);
  // The event count goes up with the removal, so a program waiting on the reader sees a change
  // even if another card is inserted before it looks.
  reader.card = nullptr;
  ++reader.events;
}

// The reader must hold a card. The higher count makes the other handles fail with
// SCARD_W_RESET_CARD until they reconnect.
void Fake::resetCard(Reader& reader) {
  reader.card->card->reset();
  ++reader.resets;
}

DWORD Fake::readerState(const Reader& reader) const {
  // The upper half carries the event count and the lower half the state bits: 3 events and a card
  // open in shared mode give 0x00030120.
  DWORD state = static_cast<DWORD>(reader.events) << 16;
  if (!reader.card) return state | SCARD_STATE_EMPTY;
  state |= SCARD_STATE_PRESENT;
  for (const auto& [value, handle] : handles_) {
    // Handles left over from an earlier card do not make the present one look in use.
    if (handle.reader != reader.id || handle.insertion != reader.insertion) continue;
    state |= handle.shareMode == SCARD_SHARE_EXCLUSIVE ? SCARD_STATE_EXCLUSIVE : SCARD_STATE_INUSE;
  }
  return state;
}

// One exclusive party is enough for a conflict, whether it is the newcomer or a handle already
// open. reconnect excludes its own handle through except, and connect passes 0 because it has none
// yet.
LONG Fake::sharingAllowed(const Reader& reader, DWORD shareMode, SCARDHANDLE except) const {
  for (const auto& [value, handle] : handles_) {
    if (value == except || handle.reader != reader.id || handle.insertion != reader.insertion)
      continue;
    if (shareMode == SCARD_SHARE_EXCLUSIVE || handle.shareMode == SCARD_SHARE_EXCLUSIVE)
      return SCARD_E_SHARING_VIOLATION;
  }
  return SCARD_S_SUCCESS;
}

// The card speaks only the protocol it prefers; the raw protocol is taken when asked for and
// the card's own is not.
LONG Fake::chooseProtocol(const Reader& reader, DWORD preferredProtocols, DWORD* protocol) {
  cardsim::Protocol preferred = reader.card->card->preferredProtocol();
  if (preferred != cardsim::kT0 && preferred != cardsim::kT1) {
    problem("the card in \"" + reader.name + "\" prefers protocol " + std::to_string(preferred) +
            ", neither T=0 nor T=1");
    return SCARD_E_PROTO_MISMATCH;
  }
  // For a T=1 card, asking for T0 and T1 gives T1, asking for T0 and raw gives raw, and asking for
  // T0 alone is a mismatch. Unknown bits are ignored.
  DWORD asked = preferredProtocols & kKnownProtocols;
  DWORD cards = preferred == cardsim::kT0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
  if (asked & cards) {
    *protocol = cards;
  } else if (asked & SCARD_PROTOCOL_RAW) {
    *protocol = SCARD_PROTOCOL_RAW;
  } else {
    return SCARD_E_PROTO_MISMATCH;
  }
  return SCARD_S_SUCCESS;
}

// What pcsc-lite checks before it lets a handle talk to its card.
LONG Fake::usable(CardHandle& handle, Reader*& reader) {
  reader = readerWithId(handle.reader);
  if (!reader) return SCARD_E_READER_UNAVAILABLE;
  noticeCardPulled(*reader);
  // Tested before the removal check and cleared at once, so the first call after such an exchange
  // gets SCARD_E_NOT_TRANSACTED and the following ones SCARD_W_REMOVED_CARD.
  if (handle.pulledWhileExchanging) {
    handle.pulledWhileExchanging = false;
    return SCARD_E_NOT_TRANSACTED;
  }
  if (!reader->card || handle.insertion != reader->insertion) return SCARD_W_REMOVED_CARD;
  // The error repeats on every call until reconnect stores the current count in the handle.
  if (handle.resetsSeen != reader->resets) return SCARD_W_RESET_CARD;
  return SCARD_S_SUCCESS;
}

// A value handed out the PC/SC way: into a block the fake allocates (SCARD_AUTOALLOCATE), as a
// length only (no buffer), or into the caller's buffer when it is large enough.
LONG Fake::deliver(const Bytes& value, void* buffer, LPDWORD length) {
  DWORD needed = static_cast<DWORD>(value.size());
  // Must come before the size checks: the marker is the largest DWORD and would otherwise pass for
  // a huge buffer. In this case buffer is the address of the pointer to fill in. Callers have
  // checked that length is not null.
  if (*length == SCARD_AUTOALLOCATE) {
    if (!buffer) return SCARD_E_INVALID_PARAMETER;
    // An empty value still gets a block of one byte, because malloc(0) may return null and would
    // look like a lack of memory.
    void* block = std::malloc(value.empty() ? 1 : value.size());
    if (!block) return SCARD_E_NO_MEMORY;
    if (!value.empty()) std::memcpy(block, value.data(), value.size());
    // freeMemory accepts only blocks listed here, and reset frees the ones that remain.
    allocations_.insert(block);
    *static_cast<void**>(buffer) = block;
    *length = needed;
    return SCARD_S_SUCCESS;
  }
  if (buffer && *length < needed) {
    *length = needed;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  if (buffer && !value.empty()) std::memcpy(buffer, value.data(), value.size());
  *length = needed;
  return SCARD_S_SUCCESS;
}

// ---- PC/SC ----

LONG Fake::establishContext(DWORD scope, LPSCARDCONTEXT context) {
  return serve(Function::EstablishContext, [&]() -> LONG {
    if (!context) return SCARD_E_INVALID_PARAMETER;
    if (scope != SCARD_SCOPE_USER && scope != SCARD_SCOPE_TERMINAL && scope != SCARD_SCOPE_SYSTEM)
      return SCARD_E_INVALID_VALUE;
    if (!serviceRunning_) return SCARD_E_NO_SERVICE;
    SCARDCONTEXT value = newHandleValue();
    contexts_.insert(value);
    *context = value;
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::releaseContext(SCARDCONTEXT context) {
  return serve(Function::ReleaseContext, [&]() -> LONG {
    // The client library forgets a lost context, though it cannot tell the service.
    if (lostContexts_.erase(context) != 0) return SCARD_E_NO_SERVICE;
    // A second release of a lost context ends here, since the first one has already forgotten it.
    if (!contextOpen(context)) return SCARD_E_INVALID_HANDLE;
    // Releasing a context closes the card handles made on it, as the platforms do.
    for (auto it = handles_.begin(); it != handles_.end();)
      it = it->second.context == context ? handles_.erase(it) : std::next(it);
    contexts_.erase(context);
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::listReaders(SCARDCONTEXT context, LPSTR readers, LPDWORD length) {
  return serve(Function::ListReaders, [&]() -> LONG {
    if (LONG lost = contextCheck(context)) return lost;
    if (!length) return SCARD_E_INVALID_PARAMETER;
    if (readers_.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    // The names form a multi-string: each ends in a zero byte and one more zero closes the list.
    // Readers A and BC give 41 00 42 43 00 00, 6 bytes in all.
    Bytes names;
    for (const Reader& reader : readers_) {
      names.insert(names.end(), reader.name.begin(), reader.name.end());
      names.push_back(0);
    }
    names.push_back(0);
    return deliver(names, readers, length);
  });
}

LONG Fake::freeMemory(SCARDCONTEXT context, LPCVOID memory) {
  return serve(Function::FreeMemory, [&]() -> LONG {
    // A context lost with the service counts as invalid here, and its blocks stay allocated until
    // another open context frees them or the fake is reset.
    if (!contextOpen(context)) return SCARD_E_INVALID_HANDLE;
    if (!memory) return SCARD_S_SUCCESS;
    auto found = allocations_.find(const_cast<void*>(memory));
    if (found == allocations_.end()) {
      problem("SCardFreeMemory: the block was not handed out by the fake, or was freed already");
      return SCARD_E_INVALID_VALUE;
    }
    std::free(*found);
    allocations_.erase(found);
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::connect(SCARDCONTEXT context, LPCSTR name, DWORD shareMode, DWORD preferredProtocols,
                   LPSCARDHANDLE card, LPDWORD activeProtocol) {
  return serve(Function::Connect, [&]() -> LONG {
    if (LONG lost = contextCheck(context)) return lost;
    if (!name || !card || !activeProtocol) return SCARD_E_INVALID_PARAMETER;
    Reader* reader = readerNamed(name);
    if (!reader) return SCARD_E_UNKNOWN_READER;
    if (shareMode == SCARD_SHARE_DIRECT) {
      problem("SCardConnect: direct connections to \"" + reader->name + "\" are not simulated");
      return SCARD_E_INVALID_VALUE;
    }
    if (!validShareMode(shareMode)) return SCARD_E_INVALID_VALUE;
    // The card's own removal is noticed before sharing is checked, so that a card already gone
    // gives SCARD_E_NO_SMARTCARD and not a sharing violation.
    noticeCardPulled(*reader);
    if (!reader->card) return SCARD_E_NO_SMARTCARD;
    LONG result = sharingAllowed(*reader, shareMode, 0);
    DWORD protocol = 0;
    if (result == SCARD_S_SUCCESS) result = chooseProtocol(*reader, preferredProtocols, &protocol);
    if (result != SCARD_S_SUCCESS) return result;
    SCARDHANDLE value = newHandleValue();
    // The insertion and reset counts are copied as they are now; usable later compares them with
    // the reader's to see whether this is still the same, undisturbed card.
    handles_[value] = {context,  reader->id,       shareMode, protocol,
                       reader->insertion, reader->resets, false};
    *card = value;
    *activeProtocol = protocol;
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                     DWORD initialization, LPDWORD activeProtocol) {
  return serve(Function::Reconnect, [&]() -> LONG {
    CardHandle* handle = handleFor(card);
    if (!handle) return SCARD_E_INVALID_HANDLE;
    if (!activeProtocol) return SCARD_E_INVALID_PARAMETER;
    if (!validShareMode(shareMode) || initialization > SCARD_UNPOWER_CARD)
      return SCARD_E_INVALID_VALUE;
    // usable is not asked, because reconnecting is how a handle recovers after a reset or after
    // its card was replaced.
    Reader* reader = readerWithId(handle->reader);
    if (!reader) return SCARD_E_READER_UNAVAILABLE;
    noticeCardPulled(*reader);
    if (!reader->card) return SCARD_E_NO_SMARTCARD;
    LONG result = sharingAllowed(*reader, shareMode, card);
    DWORD protocol = 0;
    if (result == SCARD_S_SUCCESS) result = chooseProtocol(*reader, preferredProtocols, &protocol);
    if (result != SCARD_S_SUCCESS) return result;
    // Happens after the sharing and protocol checks, so a refused reconnect leaves the card alone,
    // and before the handle is rewritten, so this handle stores the new count while others find
    // themselves outdated.
    if (resetsCard(initialization)) resetCard(*reader);
    *handle = {handle->context, reader->id, shareMode, protocol, reader->insertion, reader->resets,
               false};
    *activeProtocol = protocol;
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::disconnect(SCARDHANDLE card, DWORD disposition) {
  return serve(Function::Disconnect, [&]() -> LONG {
    CardHandle* handle = handleFor(card);
    if (!handle) return SCARD_E_INVALID_HANDLE;
    if (disposition > SCARD_EJECT_CARD) return SCARD_E_INVALID_VALUE;
    // A handle can be closed even when its reader or card is gone; then there is simply nothing to
    // reset.
    Reader* reader = readerWithId(handle->reader);
    if (reader) noticeCardPulled(*reader);
    // The insertion must match, or closing a handle on an earlier card would reset the one now in
    // the reader.
    if (reader && reader->card && handle->insertion == reader->insertion && resetsCard(disposition))
      resetCard(*reader);
    handles_.erase(card);
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::cancel(SCARDCONTEXT context) {
  // The fake never blocks, so there is never a wait to end.
  return serve(Function::Cancel, [&]() -> LONG {
    return contextCheck(context);
  });
}

LONG Fake::getStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                           DWORD count) {
  return serve(Function::GetStatusChange, [&]() -> LONG {
    if (LONG lost = contextCheck(context)) return lost;
    if (count > 0 && !states) return SCARD_E_INVALID_PARAMETER;
    bool changed = false;
    for (DWORD i = 0; i < count; ++i) {
      SCARD_READERSTATE& record = states[i];
      // An ignored record is left untouched, event state included.
      if (record.dwCurrentState & SCARD_STATE_IGNORE) continue;
      if (!record.szReader) return SCARD_E_INVALID_PARAMETER;
      Reader* reader = readerNamed(record.szReader);
      // These bits remain when no reader has the name; an unknown reader is a state to report
      // here, not an error.
      DWORD now = SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE;
      // Cleared first so that an empty or unknown reader does not keep the length of an earlier
      // ATR.
      record.cbAtr = 0;
      if (reader) {
        noticeCardPulled(*reader);
        now = readerState(*reader);
        if (reader->card) {
          Bytes atr = reader->card->card->atr();
          if (atr.size() > static_cast<size_t>(kReaderStateAtrSize)) {
            problem("the ATR of the card in \"" + reader->name + "\" has " +
                    std::to_string(atr.size()) + " bytes, more than a reader state holds");
            // Cut to the size of rgbAtr so that the copy stays inside the record; the call itself
            // goes on.
            atr.resize(kReaderStateAtrSize);
          }
          if (!atr.empty()) std::memcpy(record.rgbAtr, atr.data(), atr.size());
          record.cbAtr = static_cast<DWORD>(atr.size());
        }
      }
      // Programs usually pass the last event state back as the known state; its CHANGED bit is
      // masked out of the comparison, so it does not cause a difference.
      bool differs = stateDiffers(record.dwCurrentState, now);
      record.dwEventState = now | (differs ? SCARD_STATE_CHANGED : 0);
      changed = changed || differs;
    }
    // One changed record is enough for success. With no records at all nothing can change, and the
    // call ends in a time-out.
    if (changed) return SCARD_S_SUCCESS;
    // Time-outs pass at once; an endless wait for a change that nothing will make would hang.
    if (timeout == INFINITE)
      problem("SCardGetStatusChange waits forever, but nothing will change");
    return SCARD_E_TIMEOUT;
  });
}

// The card may call back into the fake, so handle and reader are looked up again after it.
LONG Fake::exchange(SCARDHANDLE card, uint32_t readerId, DWORD protocol, const Bytes& command,
                    LPBYTE response, LPDWORD responseLength, Exchange& entry) {
  int32_t n = calls_[static_cast<size_t>(Function::Transmit)];
  Bytes answer;
  int32_t reportedLength = -1;
  // A forced response takes the card's place: the card does not see the command, and the log entry
  // keeps reachedCard unset.
  if (ForcedResponse* forced = dueResponse(n)) {
    answer = forced->response;
    reportedLength = forced->reportedLength;
  } else {
    // The caller has just checked through usable that reader and card exist. This copy keeps the
    // card alive if it, or a callback, empties the reader during transmit.
    std::shared_ptr<CardSlot> slot = readerWithId(readerId)->card;
    answer = slot->card->transmit(command, cardProtocol(protocol, *slot->card));
    entry.reachedCard = true;
    if (slot->card->removed()) {
      // Pulled out during the exchange: pcsc-lite reports this exchange as done (with whatever
      // came back) and the next one as not transacted.
      Reader* reader = readerWithId(readerId);
      // Compares the slots because a callback may have put another card into the reader, and that
      // one must stay.
      if (reader && reader->card == slot) pullCard(*reader);
      if (CardHandle* handle = handleFor(card)) handle->pulledWhileExchanging = true;
    } else if (answer.empty()) {
      return SCARD_E_NOT_TRANSACTED;  // mute card
    }
  }
  DWORD capacity = *responseLength;
  // Here the reported length need not match the data: a 2-byte answer with a reported length of
  // 300 writes at most 2 bytes but sets the length to 300. A negative value means the true length
  // is reported.
  if (reportedLength >= 0) {
    size_t written = answer.size() < capacity ? answer.size() : capacity;
    std::memcpy(response, answer.data(), written);
    entry.response.assign(answer.begin(), answer.begin() + written);
    *responseLength = static_cast<DWORD>(reportedLength);
    return SCARD_S_SUCCESS;
  }
  // The card has already carried out the command and its answer is lost; the log entry shows it as
  // reached but without a response.
  if (answer.size() > capacity) {
    *responseLength = static_cast<DWORD>(answer.size());
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  if (!answer.empty()) std::memcpy(response, answer.data(), answer.size());
  *responseLength = static_cast<DWORD>(answer.size());
  entry.response = std::move(answer);
  return SCARD_S_SUCCESS;
}

LONG Fake::transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE command,
                    DWORD commandLength, SCARD_IO_REQUEST* receivePci, LPBYTE response,
                    LPDWORD responseLength) {
  // Locked here because the log entry is prepared and filed outside the body given to serve.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  Exchange entry{};
  if (command) entry.command.assign(command, command + commandLength);
  CardHandle* known = handleFor(card);
  // Noted before the call because the handle may be gone afterwards. 0 stands for no reader, so a
  // call on an unknown handle is not logged.
  uint32_t readerId = known ? known->reader : 0;
  LONG result = serve(Function::Transmit, [&]() -> LONG {
    CardHandle* handle = handleFor(card);
    if (!handle) return SCARD_E_INVALID_HANDLE;
    if (!sendPci || !command || commandLength == 0 || !response || !responseLength)
      return SCARD_E_INVALID_PARAMETER;
    Reader* reader = nullptr;
    LONG state = usable(*handle, reader);
    if (state != SCARD_S_SUCCESS) return state;
    DWORD protocol = handle->protocol;
    // The program must send with the protocol the handle was given, raw included, even though
    // cardProtocol maps raw to the card's own.
    if (sendPci->dwProtocol != protocol) return SCARD_E_PROTO_MISMATCH;
    LONG exchanged =
        exchange(card, reader->id, protocol, entry.command, response, responseLength, entry);
    if (receivePci) {
      receivePci->dwProtocol = protocol;
      receivePci->cbPciLength = sizeof(SCARD_IO_REQUEST);
    }
    return exchanged;
  });
  // Failed calls are logged as well, with their result. The reader is looked up afresh because the
  // card may have changed the list of readers.
  if (Reader* reader = readerWithId(readerId)) {
    entry.result = static_cast<uint32_t>(result);
    reader->exchanges.push_back(std::move(entry));
  }
  return result;
}

LONG Fake::getAttrib(SCARDHANDLE card, DWORD id, LPBYTE value, LPDWORD length) {
  return serve(Function::GetAttrib, [&]() -> LONG {
    CardHandle* handle = handleFor(card);
    if (!handle) return SCARD_E_INVALID_HANDLE;
    if (!length) return SCARD_E_INVALID_PARAMETER;
    Reader* reader = nullptr;
    LONG state = usable(*handle, reader);
    if (state != SCARD_S_SUCCESS) return state;
    // Asked from the card on each call and not stored with the reader's attributes, so it fits
    // whichever card is inserted.
    if (id == SCARD_ATTR_ATR_STRING) return deliver(reader->card->card->atr(), value, length);
    auto found = reader->attributes.find(id);
    if (found == reader->attributes.end()) return SCARD_E_UNSUPPORTED_FEATURE;
    return deliver(found->second, value, length);
  });
}

LONG Fake::setAttrib(SCARDHANDLE card, DWORD id, LPCBYTE value, DWORD length) {
  return serve(Function::SetAttrib, [&]() -> LONG {
    CardHandle* handle = handleFor(card);
    if (!handle) return SCARD_E_INVALID_HANDLE;
    if (!value) return SCARD_E_INVALID_PARAMETER;
    Reader* reader = nullptr;
    LONG state = usable(*handle, reader);
    if (state != SCARD_S_SUCCESS) return state;
    if (id == SCARD_ATTR_ATR_STRING) return SCARD_E_UNSUPPORTED_FEATURE;
    // Stored in the same map as values from the control half, so a test can read back what the
    // program has set.
    reader->attributes[id] = Bytes(value, value + length);
    return SCARD_S_SUCCESS;
  });
}

LONG Fake::control(SCARDHANDLE card, DWORD code, LPCVOID input, DWORD inputLength, LPVOID output,
                   DWORD outputCapacity, LPDWORD returned) {
  return serve(Function::Control, [&]() -> LONG {
    CardHandle* handle = handleFor(card);
    if (!handle) return SCARD_E_INVALID_HANDLE;
    // A null pointer is accepted only together with a length of 0.
    if ((!input && inputLength > 0) || (!output && outputCapacity > 0))
      return SCARD_E_INVALID_PARAMETER;
    Reader* reader = nullptr;
    LONG state = usable(*handle, reader);
    if (state != SCARD_S_SUCCESS) return state;
    const uint8_t* in = static_cast<const uint8_t*>(input);
    // Logged before the answer is looked up, so a test sees the code and input even when the call
    // fails below.
    reader->controls.push_back({static_cast<uint32_t>(code), Bytes(in, in + inputLength)});
    if (!controlAnswer_.set) {
      problem("SCardControl(" + hex(static_cast<uint32_t>(code)) + ") on \"" + reader->name +
              "\", but no answer was set");
      return SCARD_E_UNSUPPORTED_FEATURE;
    }
    const Bytes& answer = controlAnswer_.output;
    // Set before the size check, so a caller whose buffer is too small learns how much it needs.
    if (returned) *returned = static_cast<DWORD>(answer.size());
    if (answer.size() > outputCapacity) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!answer.empty()) std::memcpy(output, answer.data(), answer.size());
    // The output is copied even when the result set by the test is an error code.
    return static_cast<LONG>(controlAnswer_.result);
  });
}

}  // namespace fakepcsc::internal

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A whole session of the nine exports over the fake PC/SC, as a host runs it: start, reader
// names, selection, card processing, the three read-outs and the raw read-out of every triple.
// The script says which readers there are, where the card is, which PC/SC calls fail, and every
// answer the card gives.
//
// Script bytes:
//   setup     bits 0-1: readers (1 to 4); bits 2-3: the reader holding the card; bit 4: no card;
//             bit 5: the card speaks T=0 (else T=1); bit 6: the card is pulled out once its
//             answers run out (else it goes mute); bit 7: select a name no reader has
//   room      the buffer size offered to GetReaderName (0: exactly what the first name needs)
//   forcings  a count (low three bits; bits 3-7: further readers, listed after the named ones,
//             so that the list grows beyond its first 16 places), then four bytes each:
//             function (PC/SC call, modulo 13),
//             call number (1 + byte modulo 32), result (index into kForcedResults),
//             flags (bit 0: from that call on; bit 1: after carrying the call out)
//   calls     a count (low five bits), then one byte for each step of the session (kStep*, low
//             three bits; a raw read-out takes its type from bits 3-5, modulo 5); none: the
//             usual session of kUsualSession
//   answers   until the end: two bytes of size, then the answer unit (data, SW1, SW2); the size
//             FFFF stands for no answer at all

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "api/Globals.h"
#include "cardsim/CardImage.h"
#include "cardsim/SimulatedCard.h"
#include "eKestrelAPI.h"
#include "fakepcsc/FakePcsc.h"

namespace fuzz::session {

// Names the reader classes and the name filter tell apart.
constexpr const char* kReaderNames[] = {
    "Kestrel Test Reader 0",
    "OMNIKEY CardMan 5x21-CL 0",
    "ACG RFID Reader 1",
    "IE Smart Reader 2",
};
constexpr int kMaxReaders = 4;
constexpr const char* kUnknownReader = "Nobody's Reader";

// The name of further reader number index (0 ...), a contact reader of no known model.
inline std::string furtherReaderName(int index) {
  return "Kestrel Further Reader " + std::to_string(index);
}

// Every PC/SC result the library tells apart, and a few it passes on as they are. New ones go at
// the end, so that the indices of existing inputs keep their meaning.
constexpr uint32_t kForcedResults[] = {
    0x00000000, 0x8010000C, 0x80100069, 0x80100068, 0x80100016, 0x80100003, 0x8010000A, 0x8010001D,
    0x8010002E, 0x8010000F, 0x8010000B, 0x80100008, 0x80100006, 0x80100013, 0x80100066, 0x80100009,
    0x8010001E, 0x80100065, 0x80100067, 0x80100017, 0x8010001C, 0x80100011, 0x80100001, 0x80100004,
};
constexpr size_t kForcedResultCount = sizeof kForcedResults / sizeof kForcedResults[0];
constexpr uint16_t kNoAnswer = 0xFFFF;

// Steps of a session.
enum Step : uint8_t {
  kStepStartup,
  kStepReaderNames,
  kStepSelect,
  kStepProcessCard,
  kStepReadOut,          // document, vehicle and personal data
  kStepRawRegistration,  // type in bits 3-5
  kStepCleanup,
  kStepReload,           // the host unloads the library and loads it again
};
constexpr uint8_t rawRegistration(int type) {
  return static_cast<uint8_t>(kStepRawRegistration | type << 3);
}
const uint8_t kUsualSession[] = {
    kStepStartup,       kStepReaderNames,   kStepSelect,        kStepProcessCard, kStepReadOut,
    rawRegistration(1), rawRegistration(2), rawRegistration(3), kStepCleanup,
};

struct Forcing {
  uint8_t function = 0, call = 0, result = 0, flags = 0;

  fakepcsc::Function pcscFunction() const {
    return static_cast<fakepcsc::Function>(function % static_cast<int>(fakepcsc::Function::Count));
  }
  bool afterCall() const { return (flags & 0x2) != 0; }
};

struct Script {
  uint8_t setup = 0;
  uint8_t room = 0;
  uint8_t furtherReaders = 0;
  std::vector<Forcing> forcings;
  std::vector<uint8_t> steps;       // none: kUsualSession
  std::vector<ByteVector> answers;  // an empty one: no answer

  int readers() const { return 1 + (setup & 0x3); }  // the named ones
  int allReaders() const { return readers() + furtherReaders; }
  int cardReader() const { return ((setup >> 2) & 0x3) % readers(); }
  bool withCard() const { return (setup & 0x10) == 0; }
  cardsim::Protocol protocol() const { return (setup & 0x20) != 0 ? cardsim::kT0 : cardsim::kT1; }
  bool pulledAtEnd() const { return (setup & 0x40) != 0; }
  bool selectsUnknown() const { return (setup & 0x80) != 0; }

  static Script parse(FuzzInput& input) {
    Script script;
    script.setup = input.byte();
    script.room = input.byte();
    const uint8_t counts = input.byte();
    const int forcings = counts & 0x7;
    script.furtherReaders = counts >> 3;
    for (int i = 0; i < forcings; ++i) {
      Forcing forcing;
      forcing.function = input.byte();
      forcing.call = input.byte();
      forcing.result = input.byte();
      forcing.flags = input.byte();
      script.forcings.push_back(forcing);
    }
    script.steps = input.bytes(input.byte() & 0x1F);
    while (!input.empty()) {
      const uint16_t size = input.u16();
      script.answers.push_back(size == kNoAnswer ? ByteVector() : input.bytes(size));
    }
    return script;
  }

  ByteVector bytes() const {
    ByteVector out{setup, room, static_cast<uint8_t>(furtherReaders << 3 | forcings.size())};
    for (const Forcing& forcing : forcings) {
      out.insert(out.end(), {forcing.function, forcing.call, forcing.result, forcing.flags});
    }
    out.push_back(static_cast<uint8_t>(steps.size()));
    out.insert(out.end(), steps.begin(), steps.end());
    for (const ByteVector& answer : answers) {
      const uint16_t size = answer.empty() ? kNoAnswer : static_cast<uint16_t>(answer.size());
      out.push_back(static_cast<uint8_t>(size >> 8));
      out.push_back(static_cast<uint8_t>(size));
      out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
  }
};

// A card that gives the script's answers in order, whatever it is asked.
class ScriptedAnswers : public cardsim::SimulatedCard {
 public:
  ScriptedAnswers(const Script& script)
      : answers_(script.answers.begin(), script.answers.end()),
        protocol_(script.protocol()),
        pulledAtEnd_(script.pulledAtEnd()) {}

  cardsim::ByteVector atr() const override { return cardsim::defaultAtr(protocol_); }
  cardsim::Protocol preferredProtocol() const override { return protocol_; }
  void reset() override {}
  cardsim::ByteVector transmit(const cardsim::ByteVector&, cardsim::Protocol) override {
    if (answers_.empty()) {
      removed_ = pulledAtEnd_;
      return {};
    }
    cardsim::ByteVector next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }
  bool removed() const override { return removed_; }

 private:
  std::deque<cardsim::ByteVector> answers_;
  cardsim::Protocol protocol_;
  bool pulledAtEnd_;
  bool removed_ = false;
};

// What unloading and loading the shared library does to its state: the global objects are
// destroyed in the reverse order of their construction and constructed afresh, and the flags
// start out cleared. Each input then meets a library just loaded.
inline void reloadLibrary() {
  using D001 = ::FileD001Record;
  using D011 = ::FileD011Record;
  using D021 = ::FileD021Record;
  using D031 = ::FileD031Record;
  api::FileD031Record.~D031();
  api::FileD021Record.~D021();
  api::FileD011Record.~D011();
  api::FileD001Record.~D001();
  api::readerList.~ReaderList();
  new (&api::readerList) ReaderList();
  new (&api::FileD001Record) D001();
  new (&api::FileD011Record) D011();
  new (&api::FileD021Record) D021();
  new (&api::FileD031Record) D031();
  api::started = false;
  api::cardRead = false;
  api::selectedReader = nullptr;
}

// Every area of a read-out structure is followed by its length field; the areas' sizes in order.
constexpr int32_t kDocumentAreas[] = {52, 52, 52, 32, 16, 16, 20};
constexpr int32_t kVehicleAreas[] = {16, 8, 100, 100, 100, 100, 20, 20, 20, 100, 20,
                                     20, 20, 52, 20, 20, 100, 20, 52, 52, 200, 20};
constexpr int32_t kPersonalAreas[] = {20, 100, 100, 200, 20, 100, 100, 200};
constexpr int32_t kRawAreas[] = {4096, 1024, 4096};

// Each length lies within its area and the area is zero behind it.
template <size_t N>
void checkAreas(const void* structure, size_t structureSize, const int32_t (&areas)[N],
                const char* what) {
  const uint8_t* at = static_cast<const uint8_t*>(structure);
  size_t total = 0;
  for (int32_t area : areas) {
    int32_t length;
    std::memcpy(&length, at + area, sizeof length);
    check(length >= 0 && length <= area, what);
    for (int32_t i = length; i < area; ++i) check(at[i] == 0, what);
    at += area + sizeof length;
    total += static_cast<size_t>(area) + sizeof length;
  }
  check(total == structureSize, "area table does not match the structure");
}

// The status codes of every export called, in order.
using Statuses = std::vector<int32_t>;

inline void readNames(const Script& script, Statuses& statuses) {
  for (int index = 0; index <= script.allReaders(); ++index) {
    const int32_t offered =
        script.room != 0 ? script.room : 1 + static_cast<int32_t>(std::strlen(kReaderNames[0]));
    int32_t size = offered;
    // Exactly the room offered, so that a name written beyond it is caught.
    std::unique_ptr<char[]> name(new char[static_cast<size_t>(size)]);
    int32_t status = GetReaderName(index, name.get(), &size);
    if (status == EK_SCARD_E_INSUFFICIENT_BUFFER) {
      check(size > offered, "too small a buffer reported with a size that fits");
      name.reset(new char[static_cast<size_t>(size)]);
      status = GetReaderName(index, name.get(), &size);
    }
    if (status == EK_ERROR_SUCCESS) {
      check(size >= 1 && name[static_cast<size_t>(size) - 1] == '\0', "name without its zero");
    }
    statuses.push_back(status);
  }
}

inline void readOut(Statuses& statuses) {
  DocumentData document;
  statuses.push_back(sdReadDocumentData(&document));
  checkAreas(&document, sizeof document, kDocumentAreas, "document data area");
  VehicleData vehicle;
  statuses.push_back(sdReadVehicleData(&vehicle));
  checkAreas(&vehicle, sizeof vehicle, kVehicleAreas, "vehicle data area");
  PersonalData personal;
  statuses.push_back(sdReadPersonalData(&personal));
  checkAreas(&personal, sizeof personal, kPersonalAreas, "personal data area");
}

inline void readRaw(int32_t type, Statuses& statuses) {
  std::unique_ptr<RawRegistration> raw(new RawRegistration());
  const int32_t status = sdReadRegistration(raw.get(), type);
  statuses.push_back(status);
  if (type < 1 || type > 3) check(status == EK_ERROR_INVALID_PARAMETER, "raw read-out of no type");
  if (status == EK_ERROR_SUCCESS) checkAreas(raw.get(), sizeof *raw, kRawAreas, "raw file area");
}

// A forced result that the fake's model of resources cannot follow: a context made but reported
// as not made, or a release or free reported as done that was not.
inline bool keepsResourcesComparable(const Script& script) {
  for (const Forcing& forcing : script.forcings) {
    const fakepcsc::Function function = forcing.pcscFunction();
    if (function == fakepcsc::Function::ReleaseContext ||
        function == fakepcsc::Function::FreeMemory ||
        (function == fakepcsc::Function::EstablishContext && forcing.afterCall())) {
      return false;
    }
  }
  return true;
}

// Unloading destroys the reader list, which gives back every context and card handle.
inline void reloadAndCheck(const Script& script) {
  reloadLibrary();
  if (keepsResourcesComparable(script)) {
    check(fakepcsc::openContexts() == 0, "PC/SC context left open after unloading");
    check(fakepcsc::openCardHandles() == 0, "card handle left open after unloading");
    check(fakepcsc::outstandingAllocations() == 0, "PC/SC memory not given back");
  }
}

inline void runStep(const Script& script, uint8_t step, Statuses& statuses) {
  switch (static_cast<Step>(step & 0x7)) {
    case kStepStartup:
      statuses.push_back(sdStartup());
      break;
    case kStepReaderNames:
      readNames(script, statuses);
      break;
    case kStepSelect:
      statuses.push_back(SelectReader(script.selectsUnknown() ? kUnknownReader
                                                              : kReaderNames[script.cardReader()]));
      break;
    case kStepProcessCard:
      statuses.push_back(sdProcessNewCard());
      break;
    case kStepReadOut:
      readOut(statuses);
      break;
    case kStepRawRegistration:
      readRaw((step >> 3) % 5, statuses);
      break;
    case kStepCleanup:
      statuses.push_back(sdCleanup());
      break;
    case kStepReload:
      reloadAndCheck(script);
      break;
  }
}

// Runs the script with `card` in its reader (when it has a card) and gives the statuses.
inline Statuses run(const Script& script, std::shared_ptr<cardsim::SimulatedCard> card) {
  fakepcsc::reset();
  for (int i = 0; i < script.readers(); ++i) fakepcsc::addReader(kReaderNames[i]);
  for (int i = 0; i < script.furtherReaders; ++i) fakepcsc::addReader(furtherReaderName(i));
  if (script.withCard()) fakepcsc::insertCard(kReaderNames[script.cardReader()], std::move(card));
  for (const Forcing& forcing : script.forcings) {
    fakepcsc::failCall(forcing.pcscFunction(), 1 + forcing.call % 32,
                       kForcedResults[forcing.result % kForcedResultCount],
                       (forcing.flags & 0x1) != 0 ? fakepcsc::Repeat::FromThenOn
                                                  : fakepcsc::Repeat::Once,
                       forcing.afterCall() ? fakepcsc::Mode::AfterCall
                                           : fakepcsc::Mode::InsteadOfCall);
  }

  Statuses statuses;
  if (script.steps.empty()) {
    for (uint8_t step : kUsualSession) runStep(script, step, statuses);
  } else {
    for (uint8_t step : script.steps) runStep(script, step, statuses);
  }

  reloadAndCheck(script);
  // Problems of the fake are misuses of PC/SC: a block freed twice, an unknown call, ...
  check(fakepcsc::problems().empty(), "the library misused PC/SC");
  fakepcsc::reset();
  return statuses;
}

}  // namespace fuzz::session

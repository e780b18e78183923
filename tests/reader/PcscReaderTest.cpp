// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "cardsim/Hex.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"
#include "fakepcsc/ScriptedCard.h"
#include "platform/Pcsc.h"
#include "reader/PcscReader.h"

namespace {

using ByteVector = cardsim::ByteVector;
using cardsim::parseHex;
using fakepcsc::Function;

// Drives PcscReader against a fake PC/SC platform. A test puts a scripted card into the one slot
// the fixture adds, makes chosen platform calls fail, and then compares the reader's results with
// what the fake recorded: calls made, commands sent, handles and contexts still open. Order
// matters in the setup, since a card has to be in the slot before a connect that should succeed,
// and a failure has to be armed before the call it is meant to hit.
constexpr uint32_t kBothProtocols = pcsc::kProtocolT0 | pcsc::kProtocolT1;
const char kReaderName[] = "Test Reader 00 00";
// The last byte is the check byte TCK, the XOR of the bytes between it and the leading 3B: 81 ^ 80
// ^ 01 ^ 80 = 80. The T=0 value below ends without one, which is why readAtr() treats the two
// protocols differently.
const char kT1Atr[] = "3B 81 80 01 80 80";
const char kT0Atr[] = "3B 02 14 50";

// The number is a running total, so a test that wants the very next call to fail passes calls(...)
// + 1 to failCall.
int32_t calls(Function function) { return fakepcsc::callCount(function); }

class PcscReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fakepcsc::addReader(kReaderName)); }

  // A null atr selects the default for the protocol. The card is shared with the fake, so a test
  // can go on scripting it or counting its resets after it has been inserted.
  std::shared_ptr<fakepcsc::ScriptedCard> insertCard(cardsim::Protocol protocol,
                                                     const char* atr = nullptr) {
    auto card = std::make_shared<fakepcsc::ScriptedCard>(
        parseHex(atr ? atr : (protocol == cardsim::kT1 ? kT1Atr : kT0Atr)), protocol);
    EXPECT_TRUE(fakepcsc::insertCard(kReaderName, card));
    return card;
  }

  // A reader with a context of its own, as the list makes them.
  std::unique_ptr<PcscReader> makeReader(const char* name = kReaderName) {
    pcsc::Context context = 0;
    EXPECT_EQ(pcsc::establishContext(&context), 0);
    // The reader takes over the context and releases it when destroyed, so callers must not
    // release it themselves.
    return std::make_unique<PcscReader>(context, name, 1);
  }

  // A fresh fake for the next case of a table; what the last one left behind fails the test.
  void restart() {
    // Leftovers have to be collected before the reset, while the fake still holds the last case.
    // The readers of that case are gone by now, because they are locals of the loop body that
    // calls this.
    for (const std::string& problem : fakepcsc::finish()) ADD_FAILURE() << problem;
    fakepcsc::reset();
    ASSERT_TRUE(fakepcsc::addReader(kReaderName));
  }

  // As a member it is constructed before SetUp and destroyed after the test body, so it outlives
  // the readers that tests hold as locals.
  fakepcsc::Session session_;
};

// --- open, connect, disconnect ----------------------------------------------------------------

TEST_F(PcscReaderTest, ConnectWithoutHandleConnectsAfresh) {
  insertCard(cardsim::kT1);
  auto reader = makeReader();
  EXPECT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  EXPECT_TRUE(reader->isConnected());
  // Both protocols were offered; the card settles it. The send PCI has to follow the same choice,
  // as the T=0 counterpart in the next test shows.
  EXPECT_EQ(reader->protocol(), pcsc::kProtocolT1);
  EXPECT_EQ(reader->sendPci(), pcsc::t1Pci());
  EXPECT_EQ(reader->shareMode(), pcsc::kShareShared);
  EXPECT_EQ(calls(Function::Connect), 1);
  EXPECT_EQ(calls(Function::Reconnect), 0);
  EXPECT_EQ(calls(Function::Cancel), 1) << "a pending wait on the context is ended first";
}

TEST_F(PcscReaderTest, ConnectWithHandleResetsTheCard) {
  auto card = insertCard(cardsim::kT0);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  const pcsc::Handle handle = reader->cardHandle();
  // Taken after the first connect, so the comparison below measures the second one alone.
  const int resets = card->resets();
  EXPECT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  EXPECT_EQ(calls(Function::Reconnect), 1);
  EXPECT_EQ(calls(Function::Connect), 1);
  EXPECT_EQ(card->resets(), resets + 1);
  // Reconnecting renews the connection behind the same handle; a changed value would mean a fresh
  // connect.
  EXPECT_EQ(reader->cardHandle(), handle);
  EXPECT_EQ(reader->protocol(), pcsc::kProtocolT0);
  EXPECT_EQ(reader->sendPci(), pcsc::t0Pci());
}

TEST_F(PcscReaderTest, EmptySlotGivesNoSmartcardWithoutConnecting) {
  auto reader = makeReader();
  EXPECT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), pcsc::kNoSmartcard);
  // The slot state is queried first, and an empty slot ends the attempt there.
  EXPECT_EQ(calls(Function::Connect), 0);
  EXPECT_EQ(calls(Function::Reconnect), 0);
  EXPECT_TRUE(fakepcsc::exchanges(kReaderName).empty());
  EXPECT_FALSE(reader->isConnected());
}

TEST_F(PcscReaderTest, RawProtocolSkipsTheCardTest) {
  auto reader = makeReader();
  // Same result as for the empty slot above, but by another route: a raw request goes straight to
  // the platform, and it is the platform's connect that reports the missing card.
  EXPECT_EQ(reader->connect(pcsc::kShareShared, pcsc::kProtocolRaw), pcsc::kNoSmartcard);
  EXPECT_EQ(calls(Function::Connect), 1) << "the connection is attempted anyway";
}

TEST_F(PcscReaderTest, ProtocolMismatchFallsBackToRaw) {
  insertCard(cardsim::kT1);
  auto reader = makeReader();
  EXPECT_EQ(reader->connect(pcsc::kShareShared, pcsc::kProtocolT0), 0);
  // The first attempt asks for T=0 and is refused by the T=1 card, the second is raw. Success
  // therefore does not imply a protocol: callers see protocol 0 and no send PCI.
  EXPECT_EQ(calls(Function::Connect), 2);
  EXPECT_TRUE(reader->isConnected());
  EXPECT_EQ(reader->protocol(), 0u);
  EXPECT_EQ(reader->sendPci(), nullptr);
  // A raw connection is left to the release of the context.
  EXPECT_EQ(reader->disconnect(pcsc::kLeaveCard), 0);
  EXPECT_EQ(calls(Function::Disconnect), 0);
  EXPECT_FALSE(reader->isConnected());
  // The reader already counts as disconnected, yet the platform still holds the handle. It goes
  // only when destroying the reader releases the context.
  EXPECT_EQ(fakepcsc::openCardHandles(), 1);
  reader.reset();
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
  EXPECT_EQ(fakepcsc::openContexts(), 0);
}

TEST_F(PcscReaderTest, DisconnectEndsTheConnection) {
  insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  // Fills the ATR, so that the length of 0 checked at the end shows disconnect() clearing it.
  ASSERT_EQ(reader->readAtr(), 0);
  EXPECT_EQ(reader->disconnect(pcsc::kLeaveCard), 0);
  EXPECT_EQ(calls(Function::Disconnect), 1);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
  EXPECT_FALSE(reader->isConnected());
  EXPECT_EQ(reader->protocol(), 0u);
  EXPECT_EQ(reader->sendPci(), nullptr);
  EXPECT_EQ(reader->atr().length(), 0);
}

// A reader whose card was swapped must not keep the old handle open beside the new one.
TEST_F(PcscReaderTest, FailedReconnectReleasesTheOldHandle) {
  insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  // No reconnect has happened yet, so number 1 is the one made by the connect() below. That call
  // must then close the old handle and connect afresh, which gives one disconnect, two connects in
  // total and a single open handle.
  fakepcsc::failCall(Function::Reconnect, 1, static_cast<uint32_t>(pcsc::kWarnRemovedCard));
  EXPECT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  EXPECT_EQ(calls(Function::Reconnect), 1);
  EXPECT_EQ(calls(Function::Disconnect), 1);
  EXPECT_EQ(calls(Function::Connect), 2);
  EXPECT_EQ(fakepcsc::openCardHandles(), 1);
  EXPECT_TRUE(reader->isConnected());
  EXPECT_EQ(reader->protocol(), pcsc::kProtocolT1);
}

TEST_F(PcscReaderTest, FailedFreshConnectLeavesNoConnection) {
  insertCard(cardsim::kT1);
  fakepcsc::failCall(Function::Connect, 1, static_cast<uint32_t>(pcsc::kSharingViolation));
  auto reader = makeReader();
  // Only the first connect is set to fail, so a retry in raw mode would have succeeded and
  // returned 0. Getting the sharing violation back shows that the raw fallback is not used for
  // this error.
  EXPECT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), pcsc::kSharingViolation);
  EXPECT_FALSE(reader->isConnected());
  EXPECT_EQ(reader->protocol(), 0u);
  EXPECT_EQ(reader->sendPci(), nullptr);
  EXPECT_EQ(reader->shareMode(), 0u);
}

TEST_F(PcscReaderTest, ReconnectKeepsShareModeAndProtocol) {
  auto card = insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  const int resets = card->resets();
  // The caller passes only the initialization, so share mode and protocol have to come from what
  // the reader remembers. Unlike connect() on an open handle, which resets the card once, this
  // leaves the reset count where it was.
  EXPECT_EQ(reader->reconnect(pcsc::kLeaveCard), 0);
  EXPECT_EQ(card->resets(), resets) << "leave-card initialization resets nothing";
  EXPECT_EQ(reader->protocol(), pcsc::kProtocolT1);
}

TEST_F(PcscReaderTest, WithoutContextOrNameTheReaderIsUnknown) {
  insertCard(cardsim::kT1);
  PcscReader noContext(0, kReaderName, 1);
  PcscReader noName(0, "", 1);
  Bytes value(parseHex("01").data(), 1);
  EXPECT_EQ(noContext.connect(pcsc::kShareShared, kBothProtocols), pcsc::kUnknownReader);
  // A raw open skips the card test, so this refusal has to come from a check of its own that sits
  // ahead of the split between raw and other protocols.
  EXPECT_EQ(noContext.open(pcsc::kShareShared, pcsc::kProtocolRaw, 0), pcsc::kUnknownReader);
  EXPECT_EQ(noContext.setAttribute(0x00010101, &value), pcsc::kUnknownReader);
  EXPECT_EQ(noContext.getAttribute(0x00010101, &value), pcsc::kUnknownReader);
  EXPECT_EQ(noName.connect(pcsc::kShareShared, kBothProtocols), pcsc::kUnknownReader);
  // A card is in the slot, but the refusals come before the platform is asked for its state.
  EXPECT_EQ(calls(Function::GetStatusChange), 0);
}

TEST_F(PcscReaderTest, FailedStateQueryEndsOpen) {
  insertCard(cardsim::kT1);
  fakepcsc::failCall(Function::GetStatusChange, 1, static_cast<uint32_t>(pcsc::kNoService));
  auto reader = makeReader();
  // The result of the state query is passed on as it is, and no connect is tried on a slot whose
  // state is unknown.
  EXPECT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), pcsc::kNoService);
  EXPECT_EQ(calls(Function::Connect), 0);
}

// --- state and waiting ------------------------------------------------------------------------

TEST_F(PcscReaderTest, StateReportsTheSlotOrMute) {
  auto reader = makeReader();
  // Insertions and removals count in the upper half of the event state; state() drops them.
  insertCard(cardsim::kT1);
  ASSERT_TRUE(fakepcsc::removeCard(kReaderName));
  // Asked with an unaware current state, the platform also marks the state as changed.
  EXPECT_EQ(reader->state(), pcsc::kStateEmpty | pcsc::kStateChanged);
  EXPECT_FALSE(reader->isCardPresent());
  insertCard(cardsim::kT1);
  EXPECT_EQ(reader->state(), pcsc::kStatePresent | pcsc::kStateChanged);
  EXPECT_TRUE(reader->isCardPresent());
  // Makes the next query fail. state() returns a state and no result code, so the failure can only
  // show as a state value, the mute one.
  fakepcsc::failCall(Function::GetStatusChange, calls(Function::GetStatusChange) + 1,
                     static_cast<uint32_t>(pcsc::kInvalidHandle));
  EXPECT_EQ(reader->state(), pcsc::kStateMute);
}

TEST_F(PcscReaderTest, WaitForChangeComparesOnlyTheMaskedBits) {
  auto reader = makeReader();
  insertCard(cardsim::kT1);
  bool changed = false;
  uint32_t state = 0;
  struct Step {
    const char* name;
    void (*action)(PcscReader&);
    bool changed;
    uint32_t presence;  // state & 0x30
  };
  // The steps share one reader and build on each other, so their order counts. The first is a
  // change because the known state is still unaware; the second compares with what the first
  // stored. A connection sets the in-use bit, which lies outside the mask 0x30 (empty 0x10,
  // present 0x20), and so is no change.
  const std::vector<Step> steps = {
      {"first look", [](PcscReader&) {}, true, pcsc::kStatePresent},
      {"nothing happened", [](PcscReader&) {}, false, pcsc::kStatePresent},
      {"in use by a connection only",
       [](PcscReader& r) { ASSERT_EQ(r.connect(pcsc::kShareShared, kBothProtocols), 0); }, false,
       pcsc::kStatePresent},
      {"card removed", [](PcscReader&) { ASSERT_TRUE(fakepcsc::removeCard(kReaderName)); }, true,
       pcsc::kStateEmpty},
  };
  for (const Step& step : steps) {
    // An ASSERT inside one of these lambdas returns from the lambda only; the checks below still
    // run after a failed step.
    step.action(*reader);
    EXPECT_EQ(reader->waitForChange(&changed, &state, 0x30, 0), 0) << step.name;
    EXPECT_EQ(changed, step.changed) << step.name;
    EXPECT_EQ(state & 0x30, step.presence) << step.name;
    // The changed mark is the platform's answer to one query. It must not reach the stored state,
    // which the next wait compares with.
    EXPECT_EQ(state & pcsc::kStateChanged, 0u) << step.name;
    // The new state is stored even when nothing under the mask changed, as in the step that only
    // connects.
    EXPECT_EQ(reader->watchRecord().dwCurrentState, state) << step.name;
  }
}

TEST_F(PcscReaderTest, WaitForChangeFailureForgetsTheState) {
  auto reader = makeReader();
  insertCard(cardsim::kT1);
  bool changed = true;
  uint32_t state = 0;
  ASSERT_EQ(reader->waitForChange(&changed, &state, 0x30, 0), 0);
  fakepcsc::failCall(Function::GetStatusChange, calls(Function::GetStatusChange) + 1,
                     static_cast<uint32_t>(pcsc::kNoService));
  EXPECT_EQ(reader->waitForChange(&changed, &state, 0x30, 0), pcsc::kNoService);
  EXPECT_FALSE(changed);
  // After a failure the old state can no longer be relied on. Falling back to unaware means the
  // next wait would report a change, as the first look in the test above does.
  EXPECT_EQ(reader->watchRecord().dwCurrentState, pcsc::kStateUnaware);
  // Replaces the unaware state, so a card that is present is now the expected answer and the wait
  // finds no change.
  reader->setKnownState(pcsc::kStatePresent);
  EXPECT_EQ(reader->waitForChange(&changed, &state, 0x30, 0), 0);
  EXPECT_FALSE(changed) << "the state set as known is the one compared with";
}

// --- exchange through PC/SC -------------------------------------------------------------------

TEST_F(PcscReaderTest, ExchangesUnderT0FetchTheResponse) {
  auto card = insertCard(cardsim::kT0);
  card->on(parseHex("00 A4 02 04 02 D0 01"), parseHex("61 04"))
      .on(parseHex("00 C0 00 00 04"), parseHex("62 14 80 02 90 00"));
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  const byte fileId[] = {0xD0, 0x01};
  int32_t length = 256;
  byte out[256];
  // The card answers 61 04, meaning four bytes are waiting, and the reader fetches them with a
  // second command whose last byte is that 04. The length goes in as the room of 256 and comes
  // back as the data alone: 6 bytes received less the 2 of the status word make 4.
  EXPECT_EQ(reader->transceive(0x00, 0xA4, 0x02, 0x04, 2, fileId, &length, out), 0);
  EXPECT_EQ(cardsim::toHex(ByteVector(out, out + length)), "62148002");
  const std::vector<fakepcsc::Bytes> sent = fakepcsc::commands(kReaderName);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(cardsim::toHex(sent[1]), "00C0000004");
}

TEST_F(PcscReaderTest, PulledCardSurfacesAsPlatformCodes) {
  auto card = insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  // Takes effect during the next exchange, not at once, so the first transceive below still starts
  // with the card in place.
  card->pullDuringNextCommand();
  // The exchange in flight comes back empty, the next is not transacted, then the card is gone.
  const std::vector<int32_t> results = {pcsc::kCommError, pcsc::kNotTransacted,
                                        pcsc::kWarnRemovedCard};
  // Each exchange moves the card one stage further, so the results depend on the number of calls
  // made. An additional call in an early round would shift all that follow.
  for (size_t i = 0; i < results.size(); ++i) {
    int32_t length = 256;
    byte out[256];
    EXPECT_EQ(reader->transceive(0x00, 0xB0, 0x00, 0x00, 0, nullptr, &length, out), results[i])
        << "exchange " << i;
    EXPECT_EQ(length, 256) << "exchange " << i << ": a failure keeps the caller's room";
    length = 256;
    // The variant without a buffer waits for the last round, where the card is gone for good and
    // another call gets the same result.
    if (i == results.size() - 1) {
      EXPECT_EQ(reader->transceive(0x00, 0xB0, 0x00, 0x00, 0, nullptr, &length, nullptr),
                pcsc::kWarnRemovedCard);
      EXPECT_GE(length, 2) << "without a buffer the length still passes a minimum of 2";
    }
  }
}

// The identifier is read as a big-endian number of which the last 32 bits stay: 04 11 22 33 44 55
// 66 gives 0x33445566. Shorter ones fill the low end, so 12 34 gives 0x1234. Two long identifiers
// with the same last four bytes thus share a serial.
TEST_F(PcscReaderTest, CardSerialKeepsTheLastFourBytes) {
  struct Case {
    const char* name;
    const char* answer;
    int32_t result;
    uint32_t serial;
  };
  const std::vector<Case> cases = {
      {"7-byte identifier", "04 11 22 33 44 55 66 90 00", 0, 0x33445566},
      {"4-byte identifier", "DE AD BE EF 90 00", 0, 0xDEADBEEF},
      {"2-byte identifier", "12 34 90 00", 0, 0x1234},
      {"refused", "6A 81", static_cast<int32_t>(0xE0106A81), 0},
  };
  for (const Case& c : cases) {
    restart();
    auto card = insertCard(cardsim::kT1);
    // FF CA 00 00 00 is the PC/SC command for a card's identifier, which the reader has to send in
    // exactly this form for the script to match.
    card->on(parseHex("FF CA 00 00 00"), parseHex(c.answer));
    auto reader = makeReader();
    ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0) << c.name;
    // Starts with all bits set, so the refused case shows that a failure writes 0 and does not
    // leave the caller's value standing.
    uint32_t serial = 0xFFFFFFFF;
    // A refusal carries the card's status word in the low half of the result: 6A 81 becomes
    // 0xE0106A81.
    EXPECT_EQ(reader->cardSerial(&serial), c.result) << c.name;
    EXPECT_EQ(serial, c.serial) << c.name;
  }
}

TEST_F(PcscReaderTest, BaseReaderHasNoSerial) {
  auto reader = makeReader();
  uint32_t serial = 7;
  // The qualified name bypasses the override in PcscReader and runs the base version.
  EXPECT_EQ(reader->Reader::cardSerial(&serial), Reader::kErrorNotSupported);
}

// --- attributes and description ---------------------------------------------------------------

TEST_F(PcscReaderTest, DescriptionIsTheReaderTypeAndIsKept) {
  insertCard(cardsim::kT1);
  ASSERT_TRUE(fakepcsc::setVendorIfdType(kReaderName, "Virtual Reader Model 7"));
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  EXPECT_STREQ(reader->description().text(), "Virtual Reader Model 7");
  // Counted after the first description, so the test does not depend on how many reads that one
  // took. The second must add none.
  const int32_t reads = calls(Function::GetAttrib);
  EXPECT_STREQ(reader->description().text(), "Virtual Reader Model 7");
  EXPECT_EQ(calls(Function::GetAttrib), reads);
  // Buffers the platform allocates for an attribute belong to the caller, so each has to be handed
  // back once its content is copied.
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0);
}

TEST_F(PcscReaderTest, DescriptionFallsBackToTheResultText) {
  auto reader = makeReader();
  const char* expected = "SCARD_E_UNKNOWN_READER - The specified reader name is not recognized";
  EXPECT_STREQ(reader->description().text(), expected);
  EXPECT_STREQ(reader->description().text(), expected);
  // This reader has a context but no connection, and the text comes from the result code without a
  // platform read.
  EXPECT_EQ(calls(Function::GetAttrib), 0);
  insertCard(cardsim::kT1);
  // With a connection the attribute is really asked for, and the fallback text then depends on the
  // code the platform returns.
  auto connected = makeReader();
  ASSERT_EQ(connected->connect(pcsc::kShareShared, kBothProtocols), 0);
  EXPECT_STREQ(connected->description().text(), "Unknown error")
      << "the fake has no reader type, and its code has no text";
}

TEST_F(PcscReaderTest, AttributesPassThrough) {
  insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  const ByteVector value = parseHex("01 02 03");
  Bytes written(value.data(), 3);
  EXPECT_EQ(reader->setAttribute(0x0007A007, &written), 0);
  EXPECT_EQ(fakepcsc::attribute(kReaderName, 0x0007A007).second, value);
  Bytes read;
  EXPECT_EQ(reader->getAttribute(0x0007A007, &read), 0);
  EXPECT_EQ(ByteVector(read.data(), read.data() + read.length()), value);
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0);
  // The constant's type differs between PC/SC headers. Going through uint32_t keeps its low 32
  // bits, and the second cast gives the signed form the reader returns.
  EXPECT_EQ(reader->getAttribute(0x0007A008, &read),
            static_cast<int32_t>(static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE)))
      << "platform results come back unchanged";
}

TEST_F(PcscReaderTest, ControlPassesEverythingThrough) {
  insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  fakepcsc::setControlAnswer(0, parseHex("AA BB"));
  const byte in[] = {0x01, 0x02, 0x03};
  byte out[8] = {};
  pcsc::Dword returned = 0;
  EXPECT_EQ(reader->control(0x42000D48, in, 3, out, sizeof out, &returned), 0);
  // The count is what arrived, 2 bytes, and not the 8 bytes of room.
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xBB);
  const auto log = fakepcsc::controls(kReaderName);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 0x42000D48u);
  EXPECT_EQ(log[0].input, ByteVector(in, in + 3));
}

// --- ATR --------------------------------------------------------------------------------------

TEST_F(PcscReaderTest, ReadAtrDropsTheCheckByteUnderT1Only) {
  struct Case {
    const char* name;
    cardsim::Protocol protocol;
    const char* atr;
    const char* expected;
  };
  // Under T=1 the last byte goes whatever its value: 3B 81 80 01 90 00 loses only the 00, although
  // its end looks like a status word. A single byte is the exception, since dropping it would
  // leave nothing.
  const std::vector<Case> cases = {
      {"T=1 drops TCK", cardsim::kT1, "3B 81 80 01 80 80", "3B81800180"},
      {"T=1 keeps a value ending in 90 00", cardsim::kT1, "3B 81 80 01 90 00", "3B81800190 00"},
      {"T=1, one byte is kept whole", cardsim::kT1, "3B", "3B"},
      {"T=1, two bytes lose the last", cardsim::kT1, "3B 00", "3B"},
      {"T=0 keeps everything", cardsim::kT0, "3B 02 14 50", "3B021450"},
  };
  for (const Case& c : cases) {
    restart();
    insertCard(c.protocol, c.atr);
    auto reader = makeReader();
    ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0) << c.name;
    EXPECT_EQ(reader->readAtr(), 0) << c.name;
    const Bytes& atr = reader->atr();
    // Both sides pass through toHex, so blanks in the expected text make no difference.
    EXPECT_EQ(cardsim::toHex(ByteVector(atr.data(), atr.data() + atr.length())),
              cardsim::toHex(parseHex(c.expected)))
        << c.name;
  }
}

TEST_F(PcscReaderTest, ReadAtrReadsAgainAfterAnEmptyValue) {
  insertCard(cardsim::kT0, "");
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  EXPECT_EQ(reader->readAtr(), 0);
  // One repeat and no more: a value still empty at the second read is accepted with result 0.
  EXPECT_EQ(calls(Function::GetAttrib), 2);
  EXPECT_EQ(reader->atr().length(), 0);
}

TEST_F(PcscReaderTest, ReadAtrReconnectsAfterAReset) {
  auto card = insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  // Number 1 is the read inside readAtr(), because connect() reads no attributes. The reset
  // warning leads to one reconnect and a second read, whose 6 bytes lose the check byte and leave
  // 5.
  fakepcsc::failCall(Function::GetAttrib, 1, static_cast<uint32_t>(pcsc::kWarnResetCard));
  EXPECT_EQ(reader->readAtr(), 0);
  EXPECT_EQ(calls(Function::Reconnect), 1);
  EXPECT_EQ(calls(Function::GetAttrib), 2);
  EXPECT_EQ(reader->atr().length(), 5);
}

TEST_F(PcscReaderTest, ReadAtrWithoutConnectionFails) {
  auto reader = makeReader();
  // Nothing connects on the caller's behalf here; reading the ATR needs an earlier connect().
  EXPECT_EQ(reader->readAtr(), pcsc::kInvalidHandle);
  EXPECT_EQ(reader->atr().length(), 0);
}

// --- destruction ------------------------------------------------------------------------------

TEST_F(PcscReaderTest, DestructionDisconnectsAndReleasesTheContext) {
  auto card = insertCard(cardsim::kT1);
  auto reader = makeReader();
  ASSERT_EQ(reader->connect(pcsc::kShareShared, kBothProtocols), 0);
  const int resets = card->resets();
  reader.reset();
  // A connection with a protocol is closed explicitly, unlike a raw one, which goes with the
  // context.
  EXPECT_EQ(calls(Function::Disconnect), 1);
  EXPECT_EQ(calls(Function::ReleaseContext), 1);
  EXPECT_EQ(fakepcsc::openContexts(), 0);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
  EXPECT_EQ(card->resets(), resets) << "the card is left as it is";
}

}  // namespace

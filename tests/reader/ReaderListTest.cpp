// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cardsim/Hex.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"
#include "fakepcsc/ScriptedCard.h"
#include "platform/Pcsc.h"
#include "reader/PcscReader.h"
#include "reader/ReaderList.h"

namespace {

using fakepcsc::Function;

// Runs the reader listing against a fake PC/SC layer and checks which readers stay, how they are
// numbered and whether each resource is given back. A test first sets up readers, cards and forced
// failures, then enumerates, and usually lets the list go out of scope before comparing the fake's
// call counts. The fake's state is shared by everything in a test, so loops over cases reset it
// between rounds. Both the plain PC/SC list, which lists on each call, and the list that keeps its
// first successful result are covered.
int32_t calls(Function function) { return fakepcsc::callCount(function); }

// The card is given T=1, which the connect test later expects as the protocol of connected
// readers. A failed ASSERT leaves only this helper, not the test that called it.
void addReaderWithCard(const std::string& name) {
  ASSERT_TRUE(fakepcsc::addReader(name));
  auto card = std::make_shared<fakepcsc::ScriptedCard>(cardsim::parseHex("3B 81 80 01 80 80"),
                                                       cardsim::kT1);
  ASSERT_TRUE(fakepcsc::insertCard(name, card));
}

std::vector<std::string> namesOf(Readers& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.count(); ++i) names.emplace_back(list.get(i)->name().text());
  return names;
}

class ReaderListTest : public ::testing::Test {
 protected:
  // Every context the listing established was released, once each.
  void expectEverythingReleased(int32_t failedEstablishments = 0) {
    EXPECT_EQ(fakepcsc::openContexts(), 0);
    EXPECT_EQ(fakepcsc::openCardHandles(), 0);
    EXPECT_EQ(fakepcsc::outstandingAllocations(), 0);
    // Comparing the two counts also shows a context released twice, which a plain count of open
    // ones may not. A failed establishment yields no context, so it is subtracted. Call this only
    // after the list is destroyed, as living readers still hold theirs.
    EXPECT_EQ(calls(Function::ReleaseContext),
              calls(Function::EstablishContext) - failedEstablishments);
  }

  // As a fixture member it is built before the test body and outlives the lists local to it, so
  // their destructors still find the session.
  fakepcsc::Session session_;
};

// --- listing through PC/SC --------------------------------------------------------------------

TEST_F(ReaderListTest, ConnectResultDecidesWhichReadersStay) {
  struct Case {
    const char* name;
    bool withCard;
    uint32_t forced;  // 0: the fake's own answer
    fakepcsc::Mode mode;
    bool kept;
    bool connected;
  };
  const auto instead = fakepcsc::Mode::InsteadOfCall;
  const std::vector<Case> cases = {
      {"Reader A connects", true, 0, instead, true, true},
      {"Reader B was reset", true, 0x80100068, fakepcsc::Mode::AfterCall, true, true},
      {"Reader C card removed", true, 0x80100069, instead, true, false},
      {"Reader D empty", false, 0, instead, true, false},
      {"Reader E unsupported card", true, 0x80100065, instead, true, false},
      {"Reader F unresponsive card", true, 0x80100066, instead, true, false},
      {"Reader G unpowered card", true, 0x80100067, instead, true, false},
      {"Reader H held exclusively", true, 0x8010000B, instead, false, false},
      {"Reader I unavailable", true, 0x80100017, instead, false, false},
      {"Reader J connects", true, 0, instead, true, true},
  };
  // The order of adding matters: the listing tries readers in this order, one Connect each, which
  // lets a case's position pick the call to fail.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.withCard) {
      addReaderWithCard(c.name);
    } else {
      ASSERT_TRUE(fakepcsc::addReader(c.name));
    }
    // Connect calls are counted from 1. Reader C, at position 2, therefore gets its forced result
    // on call 3.
    if (c.forced != 0) fakepcsc::failCall(Function::Connect, static_cast<int32_t>(i) + 1, c.forced, fakepcsc::Repeat::Once, c.mode);
  }
  {
    ReaderList list;
    EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
    EXPECT_TRUE(list.listed());
    int32_t position = 0;
    int kept = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (!c.kept) continue;
      ++kept;
      // The position moves on only for kept readers, while i walks through all cases. The cast
      // relies on the listed readers being PC/SC ones.
      auto* reader = static_cast<PcscReader*>(list.item(position++));
      ASSERT_NE(reader, nullptr) << c.name;
      EXPECT_STREQ(reader->name().text(), c.name);
      EXPECT_EQ(reader->index(), static_cast<int32_t>(i) + 1) << c.name << ": dropped readers use up their index";
      EXPECT_EQ(reader->isConnected(), c.connected) << c.name;
      EXPECT_EQ(reader->protocol(), c.connected ? pcsc::kProtocolT1 : 0u) << c.name;
      EXPECT_EQ(reader->shareMode(), 0u) << c.name << ": the listing's connection sets no share mode";
    }
    EXPECT_EQ(list.readerCount(), kept);
    // A kept reader holds its own context even when no card is connected, so eight stay open here.
    EXPECT_EQ(fakepcsc::openContexts(), kept) << "the listing context and those of dropped readers are released";
    // Readers A, B and J. B counts because its connection is really made before the reset code is
    // reported.
    EXPECT_EQ(fakepcsc::openCardHandles(), 3);
    EXPECT_EQ(fakepcsc::outstandingAllocations(), 0);
  }
  expectEverythingReleased();
}

TEST_F(ReaderListTest, ReaderWithoutOwnContextIsSkippedWithoutAnIndex) {
  for (const char* name : {"Reader 1", "Reader 2", "Reader 3"}) addReaderWithCard(name);
  // Call 1 is the listing context, calls 2 to 4 are those of the readers.
  fakepcsc::failCall(Function::EstablishContext, 3, 0x80100006);
  {
    ReaderList list;
    EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Reader 1", "Reader 3"}));
    // Reader 2 never reached the numbering, so Reader 3 gets index 2. A reader dropped after a
    // failed Connect would have used up its number.
    EXPECT_EQ(list.item(1)->index(), 2);
    EXPECT_EQ(calls(Function::Connect), 2);
  }
  // Four establishments were tried and one failed, so three releases are expected.
  expectEverythingReleased(1);
}

TEST_F(ReaderListTest, ListingFailuresAddNothing) {
  struct Case {
    const char* name;
    Function function;
  };
  for (const Case& c : {Case{"listing context", Function::EstablishContext},
                        Case{"reader names", Function::ListReaders}}) {
    // Restarts the fake for this case, so that call 1 below is the first call of this round.
    fakepcsc::reset();
    addReaderWithCard("Reader 1");
    fakepcsc::failCall(c.function, 1, 0x8010001D);
    {
      PcscReaderList pcscList;
      EXPECT_EQ(pcscList.enumerate(kAllReaderKinds), static_cast<int32_t>(0x8010001D)) << c.name;
      EXPECT_EQ(pcscList.count(), 0) << c.name;
    }
    // When reading the names fails, the listing context already exists and must still be released;
    // when establishing it fails, there is nothing to release.
    expectEverythingReleased(c.function == Function::EstablishContext ? 1 : 0);
    // Collected inside the loop, before the next reset, so that a problem is reported with the
    // case that caused it.
    for (const std::string& problem : fakepcsc::finish()) ADD_FAILURE() << c.name << ": " << problem;
  }
}

TEST_F(ReaderListTest, NameFilterAppliesBeforeAnyContext) {
  const std::vector<std::string> names = {"HID OMNIKEY 5x21-CL 0", "HID OMNIKEY 5x21 0",
                                          "Generic Reader 00 00", "Smartware Reader 0",
                                          "id3 Semiconductors BIOTHENTIC 0"};
  struct Case {
    uint32_t mask;
    std::vector<std::string> listed;
  };
  // The masks overlap: the BIOTHENTIC reader is listed for 1 and for 4. The Smartware reader
  // matches none of 1, 2 and 4 alone, yet the full mask lists it.
  const std::vector<Case> cases = {
      {1, {"HID OMNIKEY 5x21 0", "Generic Reader 00 00", "id3 Semiconductors BIOTHENTIC 0"}},
      {2, {"HID OMNIKEY 5x21-CL 0"}},
      {4, {"id3 Semiconductors BIOTHENTIC 0"}},
      {kAllReaderKinds, names},
  };
  for (const Case& c : cases) {
    fakepcsc::reset();
    for (const std::string& name : names) addReaderWithCard(name);
    {
      PcscReaderList list;
      EXPECT_EQ(list.enumerate(c.mask), 0) << std::hex << c.mask;
      EXPECT_EQ(namesOf(list), c.listed) << std::hex << c.mask;
      // One context for the listing plus one for each reader that passed. Mask 1 lets three names
      // through, so four establishments; a filter applied later would show up as more.
      EXPECT_EQ(calls(Function::EstablishContext), 1 + static_cast<int32_t>(c.listed.size()))
          << std::hex << c.mask;
      for (int32_t i = 0; i < list.count(); ++i) {
        // Filtered names use up no index: with mask 1 the first listed reader is second among the
        // names but has index 1.
        EXPECT_EQ(list.get(i)->index(), i + 1) << std::hex << c.mask;
      }
    }
    expectEverythingReleased();
    for (const std::string& problem : fakepcsc::finish()) ADD_FAILURE() << problem;
  }
}

TEST_F(ReaderListTest, ListingAppendsToWhatTheListHolds) {
  addReaderWithCard("Reader 1");
  {
    PcscReaderList list;
    EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
    // Nothing looks for duplicates, so the same reader is added a second time.
    EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Reader 1", "Reader 1"}));
    EXPECT_EQ(list.get(1)->index(), 1) << "each listing counts from 1";
  }
  expectEverythingReleased();
}

// --- the once-only list -----------------------------------------------------------------------

TEST_F(ReaderListTest, ListsOnceButRetriesAnEmptyResult) {
  ReaderList list;
  // An empty result does not count as listed, which is what lets the next call try again.
  EXPECT_EQ(list.enumerate(kAllReaderKinds), pcsc::kNoReadersAvailable);
  EXPECT_FALSE(list.listed());
  addReaderWithCard("Reader 1");
  EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
  EXPECT_TRUE(list.listed());
  addReaderWithCard("Reader 2");
  // Taken after the successful listing, to show that the third call returns 0 without going to
  // PC/SC and so never sees Reader 2.
  const int32_t establishments = calls(Function::EstablishContext);
  EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
  EXPECT_EQ(calls(Function::EstablishContext), establishments);
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Reader 1"}));
}

TEST_F(ReaderListTest, MaskWithoutContactOrContactlessListsNothing) {
  addReaderWithCard("id3 Semiconductors BIOTHENTIC 0");
  ReaderList list;
  EXPECT_EQ(list.enumerate(kBiothenticReaders), pcsc::kNoReadersAvailable);
  // The mask is turned down before PC/SC is used at all, although a reader with a matching name is
  // present.
  EXPECT_EQ(calls(Function::EstablishContext), 0);
}

TEST_F(ReaderListTest, SeventeenthReaderGrowsTheArray) {
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) {
    // Numbers from 100 to 116 all have three digits, so text order and order of adding agree.
    names.push_back("Reader " + std::to_string(100 + i));
    addReaderWithCard(names.back());
  }
  {
    ReaderList list;
    EXPECT_EQ(list.capacity(), 16);
    EXPECT_EQ(list.enumerate(kAllReaderKinds), 0);
    // Sixteen readers fill the first places; the seventeenth adds another 16.
    EXPECT_EQ(list.capacity(), 32);
    EXPECT_EQ(namesOf(list), names);
  }
  expectEverythingReleased();
}

TEST_F(ReaderListTest, ItemAndFindByName) {
  for (const char* name : {"Alpha Reader 00 00", "Alpha Reader 00 01", "Beta"}) {
    ASSERT_TRUE(fakepcsc::addReader(name));
  }
  ReaderList list;
  ASSERT_EQ(list.enumerate(kAllReaderKinds), 0);
  ASSERT_EQ(list.readerCount(), 3);
  struct Case {
    const char* text;
    Reader* found;
  };
  // Built after the listing because the expected values are the list's own pointers. The search
  // returns the first reader whose name begins with the text, case included: "Alpha" fits two
  // readers and gives item 0, while "Beta " is longer than "Beta" and finds nothing.
  const std::vector<Case> cases = {
      {"Alpha Reader 00 01", list.item(1)},
      {"Alpha", list.item(0)},
      {"", list.item(0)},
      {"Beta", list.item(2)},
      {"Beta ", nullptr},
      {"BetaX", nullptr},
      {"beta", nullptr},
      {"Gamma", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The null text is replaced for the message, since streaming a null C string is undefined.
    EXPECT_EQ(list.findByName(c.text), c.found) << (c.text ? c.text : "(null)");
  }
  EXPECT_EQ(list.item(-1), nullptr);
  EXPECT_EQ(list.item(3), nullptr);
  EXPECT_NE(list.item(2), nullptr);
}

TEST_F(ReaderListTest, DestroyingTheListReleasesEveryContextOnce) {
  for (const char* name : {"Reader 1", "Reader 2"}) addReaderWithCard(name);
  ASSERT_TRUE(fakepcsc::addReader("Empty Reader"));
  {
    // Held by pointer so the test can destroy the list at a chosen moment and count the
    // disconnects right after.
    auto list = std::make_unique<ReaderList>();
    ASSERT_EQ(list->enumerate(kAllReaderKinds), 0);
    // The empty reader has a context but no card handle, hence three contexts and two handles.
    EXPECT_EQ(fakepcsc::openContexts(), 3);
    EXPECT_EQ(fakepcsc::openCardHandles(), 2);
    list.reset();
    EXPECT_EQ(calls(Function::Disconnect), 2);
  }
  expectEverythingReleased();
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// The behaviour of the fake PC/SC that the reader and card tests rely on, through the same
// PC/SC calls the library makes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PcscCalls.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"
#include "fakepcsc/ScriptedCard.h"

namespace {

using cardsim::ByteVector;
using fakepcsc::Function;
using fakepcsc::ScriptedCard;
using pcsc_test::code;

// insertCard picks between the two ATRs by protocol, so that the ATR and the protocol the card
// speaks agree. Later tests compare the reported ATR with these bytes.
const ByteVector kAtrT0 = {0x3B, 0x02, 0x14, 0x50};
const ByteVector kAtrT1 = {0x3B, 0x81, 0x01, 0x00, 0x80};
const ByteVector kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
const ByteVector kSelectAnswer = {0x6F, 0x02, 0x84, 0x00, 0x90, 0x00};
const ByteVector kRead = {0x00, 0xB0, 0x00, 0x00, 0x00};
// The last two bytes are the status word, so the answer is five bytes long with three bytes of
// data.
const ByteVector kReadAnswer = {0x01, 0x02, 0x03, 0x90, 0x00};
constexpr DWORD kBothProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// The upper 16 bits of a reader's event state count insertions and removals. Adding this value
// once stands for one such event.
constexpr DWORD kStateCountUnit = 0x10000;

class FakePcscTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the session exists before the first PC/SC call. Tests
  // that call reset() lose this context and must open their own.
  void SetUp() override {
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_),
              SCARD_S_SUCCESS);
  }

  // The returned pointer shares the card with the fake. A test keeps it to look at what the card
  // received or to make it misbehave.
  std::shared_ptr<ScriptedCard> insertCard(const std::string& reader,
                                           cardsim::Protocol protocol = cardsim::kT1) {
    auto card = std::make_shared<ScriptedCard>(protocol == cardsim::kT0 ? kAtrT0 : kAtrT1,
                                               protocol);
    card->on(kSelect, kSelectAnswer).on(kRead, kReadAnswer);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(fakepcsc::insertCard(reader, card));
    return card;
  }

  // A reader with a card in it, connected shared with T=0 or T=1.
  SCARDHANDLE connected(const std::string& reader, cardsim::Protocol protocol = cardsim::kT1) {
    // The name must be new to the fake, since adding a reader twice is recorded as a problem. A
    // second connection to the same reader therefore goes through pcsc_test::connect.
    fakepcsc::addReader(reader);
    // Kept in the fixture, so that a test can reach the card behind the handle it gets back.
    card_ = insertCard(reader, protocol);
    SCARDHANDLE card = 0;
    DWORD active = 0;
    EXPECT_EQ(pcsc_test::connect(context_, reader.c_str(), SCARD_SHARE_SHARED, kBothProtocols,
                                 &card, &active),
              SCARD_S_SUCCESS);
    return card;
  }

  // The default control record fits a T=1 card. With a T=0 connection the caller has to pass
  // SCARD_PCI_T0, or the fake answers with a protocol mismatch.
  LONG transmit(SCARDHANDLE card, const ByteVector& command, ByteVector* response = nullptr,
                const SCARD_IO_REQUEST* pci = SCARD_PCI_T1) {
    // Room for the longest short response: 256 bytes of data and two of status.
    ByteVector buffer(258);
    DWORD length = static_cast<DWORD>(buffer.size());
    LONG result = SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()),
                                nullptr, buffer.data(), &length);
    // A failed call leaves an empty response, so a test cannot mistake leftover buffer content for
    // an answer. A successful call can be empty too, as when the card is pulled.
    buffer.resize(result == SCARD_S_SUCCESS ? length : 0);
    if (response) *response = buffer;
    return result;
  }

  // Takes one look with a time-out of zero. The result goes out through the pointer, so that the
  // record, with its ATR and event state, can be returned.
  pcsc_test::ReaderState stateOf(const char* reader, DWORD known, LONG* result) {
    pcsc_test::ReaderState record{};
    record.szReader = reader;
    record.dwCurrentState = known;
    *result = pcsc_test::getStatusChange(context_, 0, &record, 1);
    return record;
  }

  // Declared first and so destroyed last: the fixture's hold on card_ ends before the session
  // does.
  fakepcsc::Session session_;
  SCARDCONTEXT context_ = 0;
  // A second owner beside the fake. Tests that check whether the fake lets go of a card must empty
  // this first.
  std::shared_ptr<ScriptedCard> card_;
};

// ---- listing ----

TEST_F(FakePcscTest, ListsReadersInOrderAsMultiStringWithAllocatedBlock) {
  // The names are deliberately not in alphabetical order, so a sorted listing would fail.
  for (const char* name : {"Zeta Reader 0", "Alpha Reader 1", "Mid Reader 2"})
    fakepcsc::addReader(name);
  char* names = nullptr;
  // With this value as the length, the call allocates the block itself and treats the buffer
  // argument as the place to store its address. That is why the address of the pointer is passed
  // under a cast.
  DWORD length = SCARD_AUTOALLOCATE;
  ASSERT_EQ(pcsc_test::listReaders(context_, reinterpret_cast<LPSTR>(&names), &length),
            SCARD_S_SUCCESS);
  const char expected[] = "Zeta Reader 0\0Alpha Reader 1\0Mid Reader 2\0";  // + final zero
  // The three names take 14, 15 and 13 bytes with their zeros, and the literal's own terminator
  // supplies the closing zero: 43 in all.
  ASSERT_EQ(length, sizeof expected);
  EXPECT_EQ(std::memcmp(names, expected, sizeof expected), 0);
  // The block counts as outstanding until SCardFreeMemory takes it back, which is how a leak in
  // the caller becomes visible.
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 1);
  EXPECT_EQ(SCardFreeMemory(context_, names), SCARD_S_SUCCESS);
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0);
}

TEST_F(FakePcscTest, ListingIntoCallerBufferReportsTheLengthItNeeds) {
  fakepcsc::addReader("One");
  fakepcsc::addReader("Two");
  // Two names of three letters with a zero each make 8, and the zero that ends the list makes 9.
  const DWORD needed = 9;  // "One\0Two\0\0"
  DWORD length = 0;
  // A null buffer only asks for the length, so it succeeds even though the length passed in is 0.
  EXPECT_EQ(pcsc_test::listReaders(context_, nullptr, &length), SCARD_S_SUCCESS);
  EXPECT_EQ(length, needed);
  char buffer[16];
  // One byte short, to hit the exact boundary. The refused call still replaces the 8 with the 9
  // that is needed.
  length = needed - 1;
  EXPECT_EQ(pcsc_test::listReaders(context_, buffer, &length), SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, needed);
  // The filler shows where writing stops: index 9, the first byte behind the list, must still be
  // an x.
  std::memset(buffer, 'x', sizeof buffer);
  length = sizeof buffer;
  EXPECT_EQ(pcsc_test::listReaders(context_, buffer, &length), SCARD_S_SUCCESS);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(std::memcmp(buffer, "One\0Two\0\0", needed), 0);
  EXPECT_EQ(buffer[needed], 'x');
}

TEST_F(FakePcscTest, ListingFollowsReadersAddedAndRemoved) {
  DWORD length = 0;
  // No readers is an error code of its own, not success with an empty list, so callers have to
  // handle it separately.
  EXPECT_EQ(pcsc_test::listReaders(context_, nullptr, &length), SCARD_E_NO_READERS_AVAILABLE);
  fakepcsc::addReader("A");
  fakepcsc::addReader("B");
  fakepcsc::removeReader("A");
  char buffer[8];
  length = sizeof buffer;
  ASSERT_EQ(pcsc_test::listReaders(context_, buffer, &length), SCARD_S_SUCCESS);
  // One letter, its zero and the final zero.
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(buffer, "B\0\0", 3), 0);
}

TEST_F(FakePcscTest, FreeingABlockTwiceIsAProblem) {
  fakepcsc::addReader("A");
  char* names = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  ASSERT_EQ(pcsc_test::listReaders(context_, reinterpret_cast<LPSTR>(&names), &length),
            SCARD_S_SUCCESS);
  EXPECT_EQ(SCardFreeMemory(context_, names), SCARD_S_SUCCESS);
  // The fake remembers which blocks are out, so the second release is refused and also recorded.
  EXPECT_EQ(SCardFreeMemory(context_, names), SCARD_E_INVALID_VALUE);
  // Taking the problems also empties the list, which lets later checks in a test count from zero.
  std::vector<std::string> problems = fakepcsc::takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("SCardFreeMemory"), std::string::npos) << problems[0];
}

// ---- contexts and handles ----

TEST_F(FakePcscTest, ContextsAndHandlesAreCountedAndReleasingAContextClosesItsHandles) {
  fakepcsc::addReader("R");
  insertCard("R");
  SCARDCONTEXT second = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &second), SCARD_S_SUCCESS);
  EXPECT_NE(second, context_);
  // The context from SetUp and the one opened here.
  EXPECT_EQ(fakepcsc::openContexts(), 2);

  SCARDHANDLE cards[3] = {};
  DWORD active = 0;
  // The number of open handles is read before each connect runs, so it serves as the index: 0, 1,
  // then 2. The first handle belongs to the fixture's context, the other two to the second
  // context.
  for (SCARDCONTEXT context : {context_, second, second})
    ASSERT_EQ(pcsc_test::connect(context, "R", SCARD_SHARE_SHARED, kBothProtocols,
                                 &cards[fakepcsc::openCardHandles()], &active),
              SCARD_S_SUCCESS);
  EXPECT_EQ(fakepcsc::openCardHandles(), 3);
  EXPECT_EQ(SCardDisconnect(cards[0], SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  EXPECT_EQ(fakepcsc::openCardHandles(), 2);
  // Both remaining handles were opened through this context, so the count falls from 2 to 0
  // without a disconnect.
  EXPECT_EQ(SCardReleaseContext(second), SCARD_S_SUCCESS);
  EXPECT_EQ(fakepcsc::openContexts(), 1);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
  // The handle was closed along with its context, so using it afterwards is an error and not a
  // second close.
  EXPECT_EQ(SCardDisconnect(cards[1], SCARD_LEAVE_CARD), SCARD_E_INVALID_HANDLE);
  EXPECT_EQ(SCardReleaseContext(second), SCARD_E_INVALID_HANDLE);
}

TEST_F(FakePcscTest, EveryCallRefusesHandlesThatAreNotOpen) {
  // This handle stays open throughout; the final count proves that no refused call touched it.
  SCARDHANDLE card = connected("R");
  ASSERT_NE(card, 0u);
  SCARDCONTEXT released = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &released), 0);
  // The context was valid once, which makes it a harder case than a made-up number.
  ASSERT_EQ(SCardReleaseContext(released), 0);
  SCARDHANDLE closed = 0;
  DWORD active = 0;
  ASSERT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &closed,
                               &active),
            0);
  // Likewise closed after real use, while another handle to the same reader remains open.
  ASSERT_EQ(SCardDisconnect(closed, SCARD_LEAVE_CARD), 0);

  BYTE buffer[64];
  DWORD length = sizeof buffer;
  const BYTE command[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
  pcsc_test::ReaderState record{};
  record.szReader = "R";
  // std::function is needed here because the lambdas capture local variables.
  struct Case {
    const char* name;
    std::function<LONG()> call;
  };
  // The handle is judged before the other arguments: the FreeMemory row passes a stack buffer,
  // which was not allocated by the fake, and must still get the invalid handle result.
  const std::vector<Case> onContext = {
      {"ReleaseContext", [&] { return SCardReleaseContext(released); }},
      {"ListReaders", [&] { return pcsc_test::listReaders(released, nullptr, &length); }},
      {"FreeMemory", [&] { return SCardFreeMemory(released, buffer); }},
      {"Connect",
       [&] {
         SCARDHANDLE h = 0;
         return pcsc_test::connect(released, "R", SCARD_SHARE_SHARED, kBothProtocols, &h,
                                   &active);
       }},
      {"Cancel", [&] { return SCardCancel(released); }},
      {"GetStatusChange", [&] { return pcsc_test::getStatusChange(released, 0, &record, 1); }},
      // A card handle is not a context.
      {"Cancel on a card handle", [&] { return SCardCancel(static_cast<SCARDCONTEXT>(card)); }},
  };
  // Each of these calls uses the closed handle except the last, which passes a live context to
  // show that the two kinds of handle are not interchangeable.
  const std::vector<Case> onCard = {
      {"Reconnect",
       [&] {
         return SCardReconnect(closed, SCARD_SHARE_SHARED, kBothProtocols, SCARD_LEAVE_CARD,
                               &active);
       }},
      {"Disconnect", [&] { return SCardDisconnect(closed, SCARD_LEAVE_CARD); }},
      {"Transmit",
       [&] {
         return SCardTransmit(closed, SCARD_PCI_T1, command, sizeof command, nullptr, buffer,
                              &length);
       }},
      {"GetAttrib",
       [&] { return SCardGetAttrib(closed, SCARD_ATTR_ATR_STRING, buffer, &length); }},
      {"SetAttrib", [&] { return SCardSetAttrib(closed, 0x7A007A00, buffer, 1); }},
      {"Control",
       [&] { return SCardControl(closed, 1, nullptr, 0, buffer, sizeof buffer, &length); }},
      // A context is not a card handle.
      {"Disconnect on a context",
       [&] { return SCardDisconnect(static_cast<SCARDHANDLE>(context_), SCARD_LEAVE_CARD); }},
  };
  for (const auto* cases : {&onContext, &onCard})
    for (const Case& c : *cases) {
      // Several rows share this variable as an in and out length, so it is restored before each
      // call.
      length = sizeof buffer;
      EXPECT_EQ(c.call(), SCARD_E_INVALID_HANDLE) << c.name;
    }
  EXPECT_EQ(fakepcsc::openCardHandles(), 1) << "the open handle was not touched";
  // Refused calls are not logged for the reader, even though the closed handle once belonged to
  // it.
  EXPECT_TRUE(fakepcsc::exchanges("R").empty());
}

TEST_F(FakePcscTest, HandlesFromBeforeAResetStayInvalid) {
  SCARDHANDLE card = connected("R");
  // Drops contexts, handles and readers at once, while the test still holds the old values.
  fakepcsc::reset();
  EXPECT_EQ(fakepcsc::openContexts(), 0);
  // The same name with a new card: if an old handle were resolved by its reader's name, it would
  // now appear to work.
  fakepcsc::addReader("R");
  insertCard("R");
  SCARDCONTEXT fresh = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &fresh), SCARD_S_SUCCESS);
  // Handle values must not start over after a reset. Otherwise the old value could equal the new
  // one and the checks below would hit a live handle.
  EXPECT_NE(fresh, context_);
  EXPECT_EQ(transmit(card, kRead), SCARD_E_INVALID_HANDLE);
  EXPECT_EQ(SCardReleaseContext(context_), SCARD_E_INVALID_HANDLE);
}

// ---- forced results ----

TEST_F(FakePcscTest, ForcedResultHitsOnlyTheNthCall) {
  SCARDHANDLE card = connected("R");
  // Calls are counted from 1 for each function. connected() sends nothing, so the second transmit
  // below is the one that is hit.
  fakepcsc::failCall(Function::Transmit, 2, code(SCARD_W_REMOVED_CARD));
  EXPECT_EQ(transmit(card, kSelect), SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(card, kRead), SCARD_W_REMOVED_CARD);
  EXPECT_EQ(transmit(card, kRead), SCARD_S_SUCCESS);
  // Three calls were made but the card saw two, because the forced result takes the place of the
  // exchange.
  ASSERT_EQ(card_->received().size(), 2u) << "the forced call must not reach the card";
  std::vector<fakepcsc::Exchange> log = fakepcsc::exchanges("R");
  // The log keeps the forced call as well and marks it through reachedCard, so the order of
  // commands can still be followed.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].command, kRead);
  EXPECT_EQ(log[1].result, code(SCARD_W_REMOVED_CARD));
  EXPECT_FALSE(log[1].reachedCard);
  EXPECT_TRUE(log[2].reachedCard);
  EXPECT_EQ(log[2].response, kReadAnswer);
  EXPECT_EQ(fakepcsc::callCount(Function::Transmit), 3);
}

TEST_F(FakePcscTest, ForcedResultFromThenOnHitsEveryLaterCall) {
  // Without the repeat argument a forced result applies once; FromThenOn makes it permanent from
  // the given call.
  SCARDHANDLE card = connected("R");
  fakepcsc::failCall(Function::Transmit, 2, code(SCARD_E_NOT_TRANSACTED),
                     fakepcsc::Repeat::FromThenOn);
  // The index starts at 0 while the calls count from 1, so expected[1] belongs to call 2, the
  // first that is forced.
  const LONG expected[] = {SCARD_S_SUCCESS, SCARD_E_NOT_TRANSACTED, SCARD_E_NOT_TRANSACTED,
                           SCARD_E_NOT_TRANSACTED};
  for (int call = 0; call < 4; ++call)
    EXPECT_EQ(transmit(card, kRead), expected[call]) << "call " << call + 1;
}

TEST_F(FakePcscTest, ForcedResultInsteadOfTheCallWritesNothing) {
  fakepcsc::addReader("R");
  insertCard("R");
  // The test connects by hand, since connected() would use up the first Connect call itself.
  fakepcsc::failCall(Function::Connect, 1, code(SCARD_E_SHARING_VIOLATION));
  // Both start with recognisable values, so that any write by the refused call would show.
  SCARDHANDLE card = 0x5A5A;
  DWORD active = 0x77;
  EXPECT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &card,
                               &active),
            SCARD_E_SHARING_VIOLATION);
  EXPECT_EQ(card, 0x5A5Au);
  EXPECT_EQ(active, 0x77u);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
}

TEST_F(FakePcscTest, ForcedResultAfterTheCallKeepsWhatTheCallDid) {
  fakepcsc::addReader("R");
  insertCard("R");
  // In this mode the call does its work first and only its result is replaced. It models an error
  // reported although a handle was opened, which the caller then has to close.
  fakepcsc::failCall(Function::Connect, 1, code(SCARD_W_RESET_CARD), fakepcsc::Repeat::Once,
                     fakepcsc::Mode::AfterCall);
  SCARDHANDLE card = 0;
  DWORD active = 0;
  EXPECT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &card,
                               &active),
            SCARD_W_RESET_CARD);
  EXPECT_EQ(fakepcsc::openCardHandles(), 1);
  EXPECT_EQ(active, static_cast<DWORD>(SCARD_PROTOCOL_T1));
  // The forced code changed only what the caller was told; the connection itself is complete.
  EXPECT_EQ(transmit(card, kRead), SCARD_S_SUCCESS) << "the handle works";
}

TEST_F(FakePcscTest, EveryFunctionIsCountedAndCanBeForced) {
  SCARDHANDLE card = connected("R");
  BYTE buffer[64];
  DWORD length = 0;
  DWORD active = 0;
  SCARDCONTEXT extra = 0;
  // The known state is left at zero, which is SCARD_STATE_UNAWARE, so the status call succeeds at
  // once instead of timing out.
  pcsc_test::ReaderState record{};
  record.szReader = "R";
  struct Case {
    Function function;
    std::function<LONG()> call;
  };
  // The order matters. EstablishContext fills the context that ReleaseContext then closes, and
  // Disconnect comes last because it closes the handle the other card rows use. The second call of
  // each row is replaced, so it may repeat a release or disconnect without a valid handle.
  const std::vector<Case> cases = {
      {Function::EstablishContext,
       [&] { return SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &extra); }},
      {Function::ReleaseContext, [&] { return SCardReleaseContext(extra); }},
      {Function::ListReaders, [&] { return pcsc_test::listReaders(context_, nullptr, &length); }},
      {Function::FreeMemory, [&] { return SCardFreeMemory(context_, nullptr); }},
      {Function::Connect,
       [&] {
         SCARDHANDLE h = 0;
         return pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &h,
                                   &active);
       }},
      {Function::Reconnect,
       [&] {
         return SCardReconnect(card, SCARD_SHARE_SHARED, kBothProtocols, SCARD_LEAVE_CARD,
                               &active);
       }},
      {Function::Cancel, [&] { return SCardCancel(context_); }},
      {Function::GetStatusChange,
       [&] { return pcsc_test::getStatusChange(context_, 0, &record, 1); }},
      {Function::Transmit,
       [&] {
         length = sizeof buffer;
         // The command length is the five bytes of kRead.
         return SCardTransmit(card, SCARD_PCI_T1, kRead.data(), 5, nullptr, buffer, &length);
       }},
      {Function::GetAttrib,
       [&] {
         length = sizeof buffer;
         return SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, buffer, &length);
       }},
      {Function::SetAttrib, [&] { return SCardSetAttrib(card, 0x7A007A00, buffer, 1); }},
      {Function::Control,
       [&] { return SCardControl(card, 1, nullptr, 0, buffer, sizeof buffer, &length); }},
      {Function::Disconnect, [&] { return SCardDisconnect(card, SCARD_LEAVE_CARD); }},
  };
  // Without a configured answer SCardControl reports an unsupported feature, and its row would
  // fail on the first call.
  fakepcsc::setControlAnswer(code(SCARD_S_SUCCESS));
  const uint32_t forced = 0x80100099u;
  for (const Case& c : cases) {
    const char* name = fakepcsc::functionName(c.function);
    int32_t before = fakepcsc::callCount(c.function);
    // The fixture has already made some of these calls, so the target is counted from the current
    // number. Connect, for example, stands at 1 after connected(), and call 3 is forced: the row's
    // first call passes and its second is hit.
    fakepcsc::failCall(c.function, before + 2, forced);
    EXPECT_EQ(c.call(), SCARD_S_SUCCESS) << name;
    EXPECT_EQ(code(c.call()), forced) << name;
    EXPECT_EQ(fakepcsc::callCount(c.function), before + 2) << name;
  }
}

// A forced result that is not reached would let a test pass without testing anything, so the fake
// reports it.
TEST_F(FakePcscTest, ForcingThatNeverCameDueIsReportedAtTheEnd) {
  SCARDHANDLE card = connected("R");
  fakepcsc::failCall(Function::Transmit, 2, code(SCARD_W_REMOVED_CARD));
  // Only one transmit follows, so neither call 2 nor call 3 is reached.
  fakepcsc::forceTransmitResponse(3, {0x90, 0x00});
  EXPECT_EQ(transmit(card, kRead), SCARD_S_SUCCESS);
  std::vector<std::string> problems = fakepcsc::finish();
  // Both problems are expected here, so the fake's list is emptied after finish() has returned
  // them.
  fakepcsc::takeProblems();
  ASSERT_EQ(problems.size(), 2u);
  // The message names the function and the call that was waited for, and how many calls there
  // were.
  EXPECT_NE(problems[0].find("SCardTransmit, call 2"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("called 1 times"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("forceTransmitResponse(call 3)"), std::string::npos) << problems[1];
}

TEST_F(FakePcscTest, ForcedResponseStandsInForTheCard) {
  SCARDHANDLE card = connected("R");
  const ByteVector forced = {0x61, 0x10};
  // The response is one the card's script does not contain, so it cannot have come from the card.
  fakepcsc::forceTransmitResponse(1, forced);
  ByteVector response;
  EXPECT_EQ(transmit(card, kRead, &response), SCARD_S_SUCCESS);
  EXPECT_EQ(response, forced);
  // The command stops at the fake, so the card's own state does not advance either.
  EXPECT_TRUE(card_->received().empty());
  std::vector<fakepcsc::Exchange> log = fakepcsc::exchanges("R");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].reachedCard);
  EXPECT_EQ(log[0].response, forced);
}

TEST_F(FakePcscTest, ForcedLengthIsReportedAsItStandsAndOnlyWhatFitsIsWritten) {
  SCARDHANDLE card = connected("R");
  // The last argument separates the reported length from the data: four bytes are supplied, but
  // 3000 is reported. A caller that trusts the length would read far beyond its buffer.
  fakepcsc::forceTransmitResponse(1, {0x11, 0x22, 0x33, 0x44}, 3000);
  BYTE buffer[6];
  std::memset(buffer, 0xEE, sizeof buffer);
  // Of the four forced bytes only 11 22 33 fit into the three offered. The 44 is dropped and the
  // last three bytes of the buffer keep their EE.
  DWORD length = 3;  // the caller offers less than it has
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, kRead.data(), 5, nullptr, buffer, &length),
            SCARD_S_SUCCESS);
  EXPECT_EQ(length, 3000u);
  EXPECT_EQ(ByteVector(buffer, buffer + 6), (ByteVector{0x11, 0x22, 0x33, 0xEE, 0xEE, 0xEE}));
}

// ---- transmit ----

TEST_F(FakePcscTest, ResponseLargerThanTheBufferIsRefusedWithTheLengthNeeded) {
  SCARDHANDLE card = connected("R");
  BYTE buffer[4];
  // Four bytes are offered and the answer to kSelect has six, so the call is refused and the
  // length set to 6.
  DWORD length = sizeof buffer;
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, kSelect.data(), 7, nullptr, buffer, &length),
            SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, kSelectAnswer.size());
}

TEST_F(FakePcscTest, UnexpectedCommandFailsLoudly) {
  SCARDHANDLE card = connected("R");
  ByteVector response;
  // To the caller this looks like a normal exchange with an error status. The recorded problem is
  // what tells a gap in the script from a card that really answers so.
  EXPECT_EQ(transmit(card, {0x00, 0xCA, 0x01, 0x02, 0x00}, &response), SCARD_S_SUCCESS);
  EXPECT_EQ(response, (ByteVector{0x6F, 0x00}));
  std::vector<std::string> problems = fakepcsc::takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  // The message quotes the command in hexadecimal, which shows what has to be added to the script.
  EXPECT_NE(problems[0].find("00 CA 01 02 00"), std::string::npos) << problems[0];
}

TEST_F(FakePcscTest, MuteCardGivesNotTransacted) {
  SCARDHANDLE card = connected("R");
  // The card stays in the reader but no longer answers.
  card_->goMute();
  EXPECT_EQ(transmit(card, kRead), SCARD_E_NOT_TRANSACTED);
  // The repeated result sets this apart from a pulled card, where the second failure turns into a
  // removed card.
  EXPECT_EQ(transmit(card, kRead), SCARD_E_NOT_TRANSACTED) << "the card stays in";
}

// ---- connecting and protocols ----

TEST_F(FakePcscTest, ConnectNeedsAKnownReaderWithACard) {
  fakepcsc::addReader("Empty");
  SCARDHANDLE card = 0;
  DWORD active = 0;
  EXPECT_EQ(pcsc_test::connect(context_, "Empty", SCARD_SHARE_SHARED, kBothProtocols, &card,
                               &active),
            SCARD_E_NO_SMARTCARD);
  // A part of an existing name, to show that names are compared as a whole.
  EXPECT_EQ(pcsc_test::connect(context_, "Emp", SCARD_SHARE_SHARED, kBothProtocols, &card,
                               &active),
            SCARD_E_UNKNOWN_READER);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
  // Same reader and same request as in the first call: only the card was missing.
  insertCard("Empty");
  EXPECT_EQ(pcsc_test::connect(context_, "Empty", SCARD_SHARE_SHARED, kBothProtocols, &card,
                               &active),
            SCARD_S_SUCCESS);
  EXPECT_EQ(fakepcsc::openCardHandles(), 1);
}

// Each row gives the card's protocol, the mask asked for and what must come of it. Where the
// result is an error, active is 0 because the variable starts at 0 and is not written.
TEST_F(FakePcscTest, ProtocolFollowsTheCardAndTheRequestedMask) {
  struct Case {
    const char* name;
    cardsim::Protocol card;
    DWORD requested;
    LONG result;
    DWORD active;
  };
  // The card's own protocol wins if the mask contains it, and raw is taken only if it does not. A
  // mask of 0x83 holds both T=0 and T=1 plus a bit that is ignored, so a T=1 card gets T=1.
  const Case cases[] = {
      {"T=0 card, T=0 or T=1", cardsim::kT0, kBothProtocols, SCARD_S_SUCCESS, SCARD_PROTOCOL_T0},
      {"T=1 card, T=0 or T=1", cardsim::kT1, kBothProtocols, SCARD_S_SUCCESS, SCARD_PROTOCOL_T1},
      {"T=0 card, T=0 only", cardsim::kT0, SCARD_PROTOCOL_T0, SCARD_S_SUCCESS, SCARD_PROTOCOL_T0},
      {"T=0 card, T=1 only", cardsim::kT0, SCARD_PROTOCOL_T1, SCARD_E_PROTO_MISMATCH, 0},
      {"T=1 card, T=0 only", cardsim::kT1, SCARD_PROTOCOL_T0, SCARD_E_PROTO_MISMATCH, 0},
      {"T=1 card, raw", cardsim::kT1, SCARD_PROTOCOL_RAW, SCARD_S_SUCCESS, SCARD_PROTOCOL_RAW},
      {"T=0 card, T=1 or raw", cardsim::kT0, SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW,
       SCARD_S_SUCCESS, SCARD_PROTOCOL_RAW},
      {"T=1 card, unknown bits ignored", cardsim::kT1, 0x83, SCARD_S_SUCCESS, SCARD_PROTOCOL_T1},
      {"T=1 card, nothing asked", cardsim::kT1, 0, SCARD_E_PROTO_MISMATCH, 0},
  };
  for (const Case& c : cases) {
    // Clears the reader and handles of the previous row. It also ends the fixture's context, which
    // is why each row opens its own.
    fakepcsc::reset();
    fakepcsc::addReader("R");
    insertCard("R", c.card);
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), 0);
    SCARDHANDLE card = 0;
    DWORD active = 0;
    EXPECT_EQ(pcsc_test::connect(context, "R", SCARD_SHARE_SHARED, c.requested, &card, &active),
              c.result)
        << c.name;
    EXPECT_EQ(active, c.active) << c.name;
    // A refused connect must not leave a handle behind.
    EXPECT_EQ(fakepcsc::openCardHandles(), c.result == SCARD_S_SUCCESS ? 1 : 0) << c.name;
  }
}

TEST_F(FakePcscTest, TransmitNeedsTheControlRecordOfTheActiveProtocol) {
  SCARDHANDLE card = connected("R", cardsim::kT0);
  // The card speaks T=0, so the record for T=1 is refused before anything is sent.
  EXPECT_EQ(transmit(card, kRead, nullptr, SCARD_PCI_T1), SCARD_E_PROTO_MISMATCH);
  EXPECT_EQ(transmit(card, kRead, nullptr, nullptr), SCARD_E_INVALID_PARAMETER);
  ByteVector response;
  EXPECT_EQ(transmit(card, kRead, &response, SCARD_PCI_T0), SCARD_S_SUCCESS);
  EXPECT_EQ(response, kReadAnswer);
  // Of the three attempts only the matching one arrived.
  ASSERT_EQ(card_->received().size(), 1u);
  EXPECT_EQ(card_->received()[0].protocol, cardsim::kT0);
}

TEST_F(FakePcscTest, ExclusiveAndSharedConnectionsExcludeEachOther) {
  fakepcsc::addReader("R");
  insertCard("R");
  SCARDHANDLE first = 0;
  SCARDHANDLE second = 0;
  DWORD active = 0;
  // While this handle is exclusive, even a shared connect on the same context is refused.
  ASSERT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_EXCLUSIVE, kBothProtocols, &first,
                               &active),
            SCARD_S_SUCCESS);
  EXPECT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &second,
                               &active),
            SCARD_E_SHARING_VIOLATION);
  // Reconnecting changes the share mode of the existing handle, which opens the reader to others.
  ASSERT_EQ(SCardReconnect(first, SCARD_SHARE_SHARED, kBothProtocols, SCARD_LEAVE_CARD, &active),
            SCARD_S_SUCCESS);
  EXPECT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &second,
                               &active),
            SCARD_S_SUCCESS);
  // The way back is closed while the second handle is open, because exclusive use needs the reader
  // to itself.
  EXPECT_EQ(SCardReconnect(first, SCARD_SHARE_EXCLUSIVE, kBothProtocols, SCARD_LEAVE_CARD,
                           &active),
            SCARD_E_SHARING_VIOLATION);
}

// ---- resets ----

TEST_F(FakePcscTest, ResetByOneHandleShowsOnTheOthersUntilTheyReconnect) {
  SCARDHANDLE first = connected("R");
  // The count starts at 1 and not 0, so the checks below expect 2 and 3 after one and two further
  // resets.
  EXPECT_EQ(card_->resets(), 1) << "inserting powers the card up";
  SCARDHANDLE second = 0;
  DWORD active = 0;
  ASSERT_EQ(pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &second,
                               &active),
            SCARD_S_SUCCESS);
  // The handle that causes the reset has just reconnected, so it can go on at once; only the other
  // one is told.
  ASSERT_EQ(SCardReconnect(first, SCARD_SHARE_SHARED, kBothProtocols, SCARD_RESET_CARD, &active),
            SCARD_S_SUCCESS);
  EXPECT_EQ(card_->resets(), 2);
  EXPECT_EQ(transmit(first, kRead), SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(second, kRead), SCARD_W_RESET_CARD);
  // Asked twice on purpose: reporting the reset does not clear it, only a reconnect does.
  EXPECT_EQ(transmit(second, kRead), SCARD_W_RESET_CARD);
  ASSERT_EQ(
      SCardReconnect(second, SCARD_SHARE_SHARED, kBothProtocols, SCARD_LEAVE_CARD, &active),
      SCARD_S_SUCCESS);
  EXPECT_EQ(card_->resets(), 2) << "leaving the card does not reset it";
  EXPECT_EQ(transmit(second, kRead), SCARD_S_SUCCESS);
  // A disconnect can reset the card too, and this time the first handle is the one that gets the
  // warning.
  ASSERT_EQ(SCardDisconnect(second, SCARD_RESET_CARD), SCARD_S_SUCCESS);
  EXPECT_EQ(card_->resets(), 3);
  EXPECT_EQ(transmit(first, kRead), SCARD_W_RESET_CARD);
}

// ---- removal ----

TEST_F(FakePcscTest, RemovedCardGivesRemovedUntilReconnectToTheNextOne) {
  SCARDHANDLE card = connected("R");
  // Watches the card without owning it, so the test can see when the last owner lets go.
  std::weak_ptr<ScriptedCard> first = card_;
  // The fixture's share has to go first, or the card would outlive its removal from the fake.
  card_.reset();
  ASSERT_TRUE(fakepcsc::removeCard("R"));
  EXPECT_TRUE(first.expired()) << "the fake let go of the card";
  EXPECT_EQ(transmit(card, kRead), SCARD_W_REMOVED_CARD);
  BYTE atr[40];
  DWORD length = sizeof atr;
  EXPECT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, atr, &length), SCARD_W_REMOVED_CARD);
  DWORD active = 0;
  // The handle itself is still open, so the error is about the missing card and not the handle.
  EXPECT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, kBothProtocols, SCARD_LEAVE_CARD, &active),
            SCARD_E_NO_SMARTCARD);

  // Deliberately of the other protocol, so that the reconnect has to negotiate afresh.
  card_ = insertCard("R", cardsim::kT0);
  // The handle belongs to the card it was connected to and does not pass to the next one by
  // itself.
  EXPECT_EQ(transmit(card, kRead), SCARD_W_REMOVED_CARD) << "a new card needs a reconnect";
  ASSERT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, kBothProtocols, SCARD_LEAVE_CARD, &active),
            SCARD_S_SUCCESS);
  EXPECT_EQ(active, static_cast<DWORD>(SCARD_PROTOCOL_T0));
  // The handle now runs on T=0, so the default control record would no longer fit.
  EXPECT_EQ(transmit(card, kRead, nullptr, SCARD_PCI_T0), SCARD_S_SUCCESS);
  EXPECT_EQ(card_->received().size(), 1u);
}

TEST_F(FakePcscTest, CardPulledDuringAnExchangeEndsItLikePcscLite) {
  SCARDHANDLE card = connected("R");
  // The removal takes effect in the middle of the next exchange, not before it.
  card_->pullDuringNextCommand();
  // Filled beforehand, so that an empty result proves the helper replaced it.
  ByteVector response = {0xFF};
  // Three calls show three stages: success with no bytes, then a failed transaction, then a
  // removed card. Code that reads the status word must therefore check the length even after
  // success.
  EXPECT_EQ(transmit(card, kRead, &response), SCARD_S_SUCCESS);
  EXPECT_TRUE(response.empty()) << "no status word at all";
  EXPECT_EQ(transmit(card, kRead), SCARD_E_NOT_TRANSACTED);
  EXPECT_EQ(transmit(card, kRead), SCARD_W_REMOVED_CARD);
  LONG result = 0;
  pcsc_test::ReaderState state = stateOf("R", SCARD_STATE_UNAWARE, &result);
  EXPECT_EQ(result, SCARD_S_SUCCESS);
  // Masks out the event count in the upper half and compares only the state bits.
  EXPECT_EQ(state.dwEventState & 0xFFFF, static_cast<DWORD>(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED));
}

TEST_F(FakePcscTest, RemovedReaderMakesItsHandlesUnavailable) {
  SCARDHANDLE card = connected("R");
  ASSERT_TRUE(fakepcsc::removeReader("R"));
  EXPECT_EQ(transmit(card, kRead), SCARD_E_READER_UNAVAILABLE);
  fakepcsc::addReader("R");
  insertCard("R");
  // The handle is tied to the reader that was removed, not to its name.
  EXPECT_EQ(transmit(card, kRead), SCARD_E_READER_UNAVAILABLE) << "a new reader of the same name";
  // Closing still works, so a caller can tidy up after the reader has gone.
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

// ---- reader states ----

TEST_F(FakePcscTest, StateReportsPresenceAtrAndEventCount) {
  fakepcsc::addReader("R");
  fakepcsc::addReader("Empty");
  card_ = insertCard("R");
  LONG result = 0;
  pcsc_test::ReaderState present = stateOf("R", SCARD_STATE_UNAWARE, &result);
  EXPECT_EQ(result, SCARD_S_SUCCESS);
  // One insertion has happened, so the count in the upper half is 1.
  EXPECT_EQ(present.dwEventState,
            static_cast<DWORD>(SCARD_STATE_PRESENT | SCARD_STATE_CHANGED) + 1 * kStateCountUnit);
  EXPECT_EQ(ByteVector(present.rgbAtr, present.rgbAtr + present.cbAtr), kAtrT1);

  pcsc_test::ReaderState empty = stateOf("Empty", SCARD_STATE_UNAWARE, &result);
  EXPECT_EQ(result, SCARD_S_SUCCESS);
  // Nothing was inserted or removed here, so the count is 0 and adds nothing to the state.
  EXPECT_EQ(empty.dwEventState, static_cast<DWORD>(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED));
  EXPECT_EQ(empty.cbAtr, 0u);

  pcsc_test::ReaderState unknown = stateOf("Nobody", SCARD_STATE_UNAWARE, &result);
  EXPECT_EQ(result, SCARD_S_SUCCESS);
  // An unknown reader does not make the call fail; the error is reported only in the record, so
  // callers must look at its state.
  EXPECT_EQ(unknown.dwEventState, static_cast<DWORD>(SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE |
                                                     SCARD_STATE_CHANGED));
}

TEST_F(FakePcscTest, StateChangesAreSeenAgainstTheCallersKnownState) {
  fakepcsc::addReader("R");
  card_ = insertCard("R");
  // The state after the one insertion above, and the starting point for the counts in the steps.
  const DWORD present = SCARD_STATE_PRESENT + 1 * kStateCountUnit;
  // The steps run in order and each builds on the reader state left by the one before, so they
  // cannot be reordered or run singly.
  struct Step {
    const char* name;
    std::function<void()> act;
    DWORD known;
    LONG result;
    DWORD event;  // without the changed bit
  };
  SCARDHANDLE card = 0;
  DWORD active = 0;
  // Inserting made the count 1 and removing makes it 2; the swap adds three more events and ends
  // at 5. In that last step the card is present before and after, so only the count gives the
  // change away. A known state without a count is not taken as a difference.
  const Step steps[] = {
      {"nothing happened", [] {}, present, SCARD_E_TIMEOUT, present},
      {"count not known yet", [] {}, SCARD_STATE_PRESENT, SCARD_E_TIMEOUT, present},
      {"connected shared",
       [&] {
         // Only the handle is kept; the state query after it checks that the connection shows as
         // in use.
         pcsc_test::connect(context_, "R", SCARD_SHARE_SHARED, kBothProtocols, &card, &active);
       },
       present, SCARD_S_SUCCESS, present | SCARD_STATE_INUSE},
      {"disconnected", [&] { SCardDisconnect(card, SCARD_LEAVE_CARD); }, present | SCARD_STATE_INUSE,
       SCARD_S_SUCCESS, present},
      {"removed", [] { fakepcsc::removeCard("R"); }, present, SCARD_S_SUCCESS,
       SCARD_STATE_EMPTY + 2 * kStateCountUnit},
      {"swapped between two looks",
       [&] {
         card_ = insertCard("R");
         fakepcsc::removeCard("R");
         card_ = insertCard("R");
       },
       present, SCARD_S_SUCCESS, SCARD_STATE_PRESENT + 5 * kStateCountUnit},
  };
  for (const Step& step : steps) {
    step.act();
    pcsc_test::ReaderState record{};
    record.szReader = "R";
    record.dwCurrentState = step.known;
    // A time-out of an hour passes at once.
    EXPECT_EQ(pcsc_test::getStatusChange(context_, 3600000, &record, 1), step.result) << step.name;
    // The changed bit is set only when the call reports a change. On a time-out the record still
    // receives the current state and count.
    DWORD changed = step.result == SCARD_S_SUCCESS ? SCARD_STATE_CHANGED : 0;
    EXPECT_EQ(record.dwEventState, step.event | changed) << step.name;
  }
}

TEST_F(FakePcscTest, IgnoredRecordsAreLeftAlone) {
  fakepcsc::addReader("R");
  pcsc_test::ReaderState records[2] = {};
  records[0].szReader = "R";
  records[0].dwCurrentState = SCARD_STATE_IGNORE;
  // A marker that must survive, since an ignored record is not written.
  records[0].dwEventState = 0x1234;
  records[1].szReader = "R";
  // Matches the real state of the empty reader, so this record gives no reason to return early and
  // the call times out.
  records[1].dwCurrentState = SCARD_STATE_EMPTY;
  EXPECT_EQ(pcsc_test::getStatusChange(context_, 0, records, 2), SCARD_E_TIMEOUT);
  EXPECT_EQ(records[0].dwEventState, 0x1234u);
}

TEST_F(FakePcscTest, EndlessWaitForNothingIsAProblem) {
  fakepcsc::addReader("R");
  pcsc_test::ReaderState record{};
  record.szReader = "R";
  record.dwCurrentState = SCARD_STATE_EMPTY;
  // A real service would block here. The fake returns at once so that the test run does not hang,
  // and records the wait as a problem.
  EXPECT_EQ(pcsc_test::getStatusChange(context_, INFINITE, &record, 1), SCARD_E_TIMEOUT);
  std::vector<std::string> problems = fakepcsc::takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("forever"), std::string::npos) << problems[0];
}

// ---- attributes and control ----

TEST_F(FakePcscTest, AttributesComeAllocatedOrIntoTheCallersBuffer) {
  SCARDHANDLE card = connected("R");
  const std::string type = "Fake Reader Model 7";
  ASSERT_TRUE(fakepcsc::setVendorIfdType("R", type));

  BYTE* block = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  // As in the listing, the address of the pointer is passed where a buffer is expected.
  ASSERT_EQ(SCardGetAttrib(card, SCARD_ATTR_VENDOR_IFD_TYPE, reinterpret_cast<BYTE*>(&block),
                           &length),
            SCARD_S_SUCCESS);
  // The length has been replaced by the size of the value. The text is built from it and does not
  // rely on a closing zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), length), type);
  EXPECT_EQ(SCardFreeMemory(context_, block), SCARD_S_SUCCESS);
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0);

  BYTE atr[64];
  length = sizeof atr;
  ASSERT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, atr, &length), SCARD_S_SUCCESS);
  EXPECT_EQ(ByteVector(atr, atr + length), kAtrT1);
  // The ATR has five bytes, so two are refused and the length is set to 5.
  length = 2;
  EXPECT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, atr, &length),
            SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, kAtrT1.size());
  // A null buffer asks for the size only and succeeds with any length.
  length = 0;
  EXPECT_EQ(SCardGetAttrib(card, SCARD_ATTR_ATR_STRING, nullptr, &length), SCARD_S_SUCCESS);
  EXPECT_EQ(length, kAtrT1.size());
  length = sizeof atr;
  // This attribute has not been set for the reader, which differs from an error in the handle or
  // buffer.
  EXPECT_EQ(SCardGetAttrib(card, 0x7A007A00, atr, &length), SCARD_E_UNSUPPORTED_FEATURE);
}

TEST_F(FakePcscTest, SetAttribIsStoredForTheReader) {
  SCARDHANDLE card = connected("R");
  const BYTE value[] = {1, 2, 3};
  EXPECT_EQ(SCardSetAttrib(card, 0x7A007A00, value, sizeof value), SCARD_S_SUCCESS);
  // The first part tells whether the attribute exists, so a stored empty value can be told from
  // none.
  std::pair<bool, fakepcsc::Bytes> stored = fakepcsc::attribute("R", 0x7A007A00);
  EXPECT_TRUE(stored.first);
  EXPECT_EQ(stored.second, (fakepcsc::Bytes{1, 2, 3}));
  // The ATR belongs to the card in the reader, so it cannot be overwritten through the handle.
  EXPECT_EQ(SCardSetAttrib(card, SCARD_ATTR_ATR_STRING, value, sizeof value),
            SCARD_E_UNSUPPORTED_FEATURE);
}

TEST_F(FakePcscTest, ControlIsLoggedAndAnsweredAsConfigured) {
  SCARDHANDLE card = connected("R");
  BYTE output[8] = {};
  DWORD returned = 99;
  const BYTE input[] = {0xAA, 0xBB};
  EXPECT_EQ(SCardControl(card, 0x42000C00, input, 2, output, sizeof output, &returned),
            SCARD_E_UNSUPPORTED_FEATURE);
  // Taking the problem here also clears it, so it is not counted against the configured calls
  // below.
  ASSERT_EQ(fakepcsc::takeProblems().size(), 1u) << "an unconfigured control is a problem";

  // Result and output are set independently: the call reports an error and still delivers the two
  // bytes.
  fakepcsc::setControlAnswer(code(SCARD_W_REMOVED_CARD), {0x01, 0x02});
  EXPECT_EQ(SCardControl(card, 0x42000C01, input, 2, output, sizeof output, &returned),
            SCARD_W_REMOVED_CARD);
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(ByteVector(output, output + 2), (ByteVector{0x01, 0x02}));
  // One byte of room for an answer of two: the size error takes precedence over the configured
  // result.
  EXPECT_EQ(SCardControl(card, 0x42000C02, nullptr, 0, output, 1, &returned),
            SCARD_E_INSUFFICIENT_BUFFER);

  std::vector<fakepcsc::ControlRecord> log = fakepcsc::controls("R");
  // All three calls are logged, including the unanswered one and the one whose buffer was too
  // small.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].code, 0x42000C00u);
  EXPECT_EQ(log[0].input, (ByteVector{0xAA, 0xBB}));
  EXPECT_EQ(log[2].code, 0x42000C02u);
  // A null input is logged as empty bytes.
  EXPECT_TRUE(log[2].input.empty());
}

// ---- the control interface itself ----

TEST_F(FakePcscTest, ControlCallsTheFakeCannotFollowAreProblems) {
  fakepcsc::addReader("R");
  card_ = insertCard("R");
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* mentions;
  };
  // Each row must return false and record exactly one problem. The reader R already exists and
  // holds a card, which the rows for a repeated reader and a full one depend on.
  const std::vector<Case> cases = {
      {"reader without a name", [] { return fakepcsc::addReader(""); }, "needs a name"},
      {"reader twice", [] { return fakepcsc::addReader("R"); }, "exists already"},
      {"remove unknown reader", [] { return fakepcsc::removeReader("X"); }, "\"X\""},
      {"card into unknown reader",
       [] { return fakepcsc::insertCard("X", std::make_shared<ScriptedCard>(kAtrT1, cardsim::kT1)); },
       "\"X\""},
      {"card into a full reader",
       [] { return fakepcsc::insertCard("R", std::make_shared<ScriptedCard>(kAtrT1, cardsim::kT1)); },
       "holds a card already"},
      {"no card", [] { return fakepcsc::insertCard("R", nullptr); }, "no card given"},
      {"ATR as an attribute",
       [] { return fakepcsc::setAttribute("R", SCARD_ATTR_ATR_STRING, {0x3B}); }, "comes from"},
      {"call 0",
       [] {
         // Calls are counted from 1, so there is no call 0 to force.
         fakepcsc::failCall(Function::Transmit, 0, 1);
         // failCall gives no result to test, so false is returned here to fit the table; the
         // recorded problem is the real check.
         return false;
       },
       "failCall"},
      {"unknown function",
       [] {
         // Count is the number of functions and not a function itself.
         fakepcsc::failCall(Function::Count, 1, 1);
         return false;
       },
       "failCall"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.name;
    // Taken in every round, so that one row's problem is not counted for the next.
    std::vector<std::string> problems = fakepcsc::takeProblems();
    ASSERT_EQ(problems.size(), 1u) << c.name;
    EXPECT_NE(problems[0].find(c.mentions), std::string::npos) << c.name << ": " << problems[0];
  }
  // The first removal is proper and must succeed, so that the second meets a reader that is known
  // but empty.
  ASSERT_TRUE(fakepcsc::removeCard("R"));
  EXPECT_FALSE(fakepcsc::removeCard("R"));
  EXPECT_EQ(fakepcsc::takeProblems().size(), 1u) << "removing from an empty reader";
}

TEST_F(FakePcscTest, CardsRefusedOrHeldAreGivenBack) {
  fakepcsc::addReader("R");
  auto held = std::make_shared<ScriptedCard>(kAtrT1, cardsim::kT1);
  auto refused = std::make_shared<ScriptedCard>(kAtrT1, cardsim::kT1);
  // Weak pointers, so that watching does not keep the cards alive.
  std::weak_ptr<ScriptedCard> heldWatch = held;
  std::weak_ptr<ScriptedCard> refusedWatch = refused;
  // Moving gives up the test's own share, which leaves the fake as the only owner.
  ASSERT_TRUE(fakepcsc::insertCard("R", std::move(held)));
  EXPECT_FALSE(fakepcsc::insertCard("Nowhere", std::move(refused)));
  // The refusal for the unknown reader was recorded as a problem and is expected here.
  fakepcsc::takeProblems();
  // A refused card must be released at once; keeping it would make its lifetime depend on a call
  // that failed.
  EXPECT_TRUE(refusedWatch.expired());
  EXPECT_FALSE(heldWatch.expired());
  // Clearing the fake also empties its readers, which drops the last share of the held card.
  fakepcsc::reset();
  EXPECT_TRUE(heldWatch.expired());
}

}  // namespace

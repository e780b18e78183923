// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedApdu.h"
#include "platform/Kernel.h"
#include "platform/Pcsc.h"
#include "reader/APDU.h"

namespace {

// The limits are checked before anything is sent, so a refusal carries a PC/SC code and no card
// status of the form 0xE010xxxx.
constexpr int32_t kInvalidParameter = pcsc::kInvalidParameter;

// Counts up from `first` and wraps at 256: pattern(300) runs 00 to FF and then 00 to 2B. `count`
// must not be negative, since it is cast to size_t; 0 gives an empty vector.
ByteVector pattern(int32_t count, uint8_t first = 0) {
  ByteVector bytes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return bytes;
}

ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Most tests that walk a table build a ScriptedApdu of their own for each case, so that commands,
// answers and status word of one case cannot reach the next. The single-exchange tests use `card`,
// which is new for each test because gtest constructs the fixture anew.
class ApduTest : public ::testing::Test {
 protected:
  // Looks at `card` alone. A test with its own ScriptedApdu has to check unanswered() itself where
  // leftover answers matter.
  void TearDown() override { EXPECT_EQ(card.unanswered(), 0u) << "scripted answers left over"; }

  ScriptedApdu card;
};

// --- Encoding -------------------------------------------------------------------------------

struct EncodingCase {
  const char* name;
  // 0 sends no data, and the data pointer is then null. Needs to be at least 1 when `le` is 0,
  // because send() refuses an empty command body.
  int32_t lc;
  int32_t le;  // 0: sent with send()
  // 0 is no protocol yet, 1 is T=0, 2 is T=1. It decides whether a command with data also carries
  // its Le.
  uint32_t protocol;
  ByteVector expected;  // after the header 80 CA 01 02
};

// One length beyond the short form switches the whole command to the extended form. Lc 2 with Le
// 257 gives 00 00 02, the data, then 01 01: the leading 00 appears once, so Le takes two bytes
// here but three in case 2, where 257 is 00 01 01. Data together with Le goes out only under T=1;
// under T=0 or without a protocol the Le is left off. Extended Le 256 is written 00 00, the same
// bytes as 65536.
TEST_F(ApduTest, EncodesEveryLengthForm) {
  const ByteVector h = hex("80 CA 01 02");
  const std::vector<EncodingCase> cases = {
      {"case 2, Le 256 as 00", 0, 256, 0, hex("00")},
      {"case 2, Le 1", 0, 1, 2, hex("01")},
      {"case 2, Le 257 extended", 0, 257, 1, hex("00 01 01")},
      {"case 2, Le 65536 extended 00 00", 0, 65536, 2, hex("00 00 00")},
      {"case 2, Le 0x1234 extended", 0, 0x1234, 0, hex("00 12 34")},
      {"case 3, Lc 16", 16, 0, 2, concat({hex("10"), pattern(16)})},
      {"case 3, Lc 8192 extended", 8192, 0, 2, concat({hex("00 20 00"), pattern(8192)})},
      {"case 3, Lc 300 extended", 300, 0, 1, concat({hex("00 01 2C"), pattern(300)})},
      {"case 4 under T=0 drops Le", 2, 256, 1, concat({hex("02"), pattern(2)})},
      {"case 4 under T=1, Le 256 as 00", 2, 256, 2, concat({hex("02"), pattern(2), hex("00")})},
      {"case 4 Lc 255 short", 255, 256, 2, concat({hex("FF"), pattern(255), hex("00")})},
      {"case 4 Lc 300, Le 256 becomes 00 00", 300, 256, 2,
       concat({hex("00 01 2C"), pattern(300), hex("00 00")})},
      {"case 4 Lc 256, Le 1 extended", 256, 1, 2,
       concat({hex("00 01 00"), pattern(256), hex("00 01")})},
      {"case 4 Lc 2, Le 257 extended", 2, 257, 2,
       concat({hex("00 00 02"), pattern(2), hex("01 01")})},
      {"case 4 Lc 300, Le 65536", 300, 65536, 2,
       concat({hex("00 01 2C"), pattern(300), hex("00 00")})},
      {"case 4 Lc 300 under T=0", 300, 256, 1, concat({hex("00 01 2C"), pattern(300)})},
      {"case 4 with data, no protocol yet", 2, 16, 0, concat({hex("02"), pattern(2)})},
  };
  for (const EncodingCase& c : cases) {
    ScriptedApdu apdu;
    apdu.setProtocol(c.protocol);
    apdu.script(answer("90 00"));
    const ByteVector data = pattern(c.lc);
    int32_t result;
    // transceive() refuses a length of 0, so a case without Le can only go through send().
    if (c.le == 0) {
      result = apdu.send(0x80, 0xCA, 0x01, 0x02, c.lc, data.data());
    } else {
      // The length goes in as Le and comes back as the number of data bytes received, so the call
      // needs a variable it may overwrite.
      int32_t length = c.le;
      result = apdu.transceive(0x80, 0xCA, 0x01, 0x02, c.lc, c.lc ? data.data() : nullptr,
                               &length, nullptr);
    }
    EXPECT_EQ(result, 0) << c.name;
    // Has to be an ASSERT: with nothing sent, sent()[0] below would read past the end of an empty
    // vector.
    ASSERT_EQ(apdu.sent().size(), 1u) << c.name;
    EXPECT_EQ(cardsim::toHex(apdu.sent()[0]), cardsim::toHex(concat({h, c.expected}))) << c.name;
  }
}

// receive() has no data to send, so a length of 256 becomes the single byte 00 right after the
// header.
TEST_F(ApduTest, ReceiveEncodesCaseTwo) {
  card.script(answer("90 00"));
  int32_t length = 256;
  EXPECT_EQ(card.receive(0x00, 0xB0, 0x00, 0x00, &length, nullptr), 0);
  ASSERT_EQ(card.sent().size(), 1u);
  EXPECT_EQ(card.sent()[0], hex("00 B0 00 00 00"));
}

struct LimitCase {
  const char* name;
  int function;  // 0 send, 1 transceive, 2 receive
  int32_t lc;
  bool withData;
  int32_t length;
  // false passes a null pointer for the length; `length` is then unused by the call.
  bool withLength;
};

// The cases sit just outside the accepted ranges: Lc 1 to 8192 for send(), 0 to 8192 for
// transceive(), and a length of 1 to 65536. A null data pointer is an error only when Lc is above
// 0; a null length pointer is one in both calls that take it.
TEST_F(ApduTest, RefusesArgumentsOutsideTheLimitsWithoutSending) {
  const std::vector<LimitCase> cases = {
      {"send lc 0", 0, 0, true, 0, true},
      {"send lc 8193", 0, 8193, true, 0, true},
      {"send lc -1", 0, -1, true, 0, true},
      {"send without data", 0, 4, false, 0, true},
      {"transceive lc -1", 1, -1, true, 256, true},
      {"transceive lc 8193", 1, 8193, true, 256, true},
      {"transceive length 0", 1, 2, true, 0, true},
      {"transceive length 65537", 1, 2, true, 65537, true},
      {"transceive length -5", 1, 0, false, -5, true},
      {"transceive without data", 1, 2, false, 256, true},
      {"transceive without length", 1, 2, true, 0, false},
      {"receive length 0", 2, 0, false, 0, true},
      {"receive length 65537", 2, 0, false, 65537, true},
      {"receive without length", 2, 0, false, 0, false},
  };
  // As long as the largest Lc in the table, so even a call that wrongly accepted 8193 would read
  // inside this buffer and fail on the expectations below.
  const ByteVector data = pattern(8193);
  for (const LimitCase& c : cases) {
    ScriptedApdu apdu;
    int32_t length = c.length;
    int32_t* lengthArgument = c.withLength ? &length : nullptr;
    const byte* dataArgument = c.withData ? data.data() : nullptr;
    int32_t result = 0;
    switch (c.function) {
      case 0: result = apdu.send(0, 0xD6, 0, 0, c.lc, dataArgument); break;
      case 1: result = apdu.transceive(0, 0xA4, 0, 0, c.lc, dataArgument, lengthArgument, nullptr); break;
      default: result = apdu.receive(0, 0xB0, 0, 0, lengthArgument, nullptr); break;
    }
    EXPECT_EQ(result, kInvalidParameter) << c.name;
    EXPECT_TRUE(apdu.sent().empty()) << c.name;
    // A refusal leaves the caller's length as it was, unlike a failed transmission, which
    // overwrites it.
    EXPECT_EQ(length, c.length) << c.name;
  }
}

// --- Status words ---------------------------------------------------------------------------

struct StatusCase {
  const char* name;
  const char* response;
  // 0 for success, otherwise the status word in the low half of 0xE0100000: 6A 82 gives
  // 0xE0106A82.
  int32_t result;
  const char* data;
  uint16_t statusWord;
};

// The last two bytes of an answer are the status word and the rest is data, so AA BB CC 90 00
// gives length 3. Data is delivered even when the result is not 0, as with 63 C1. The 62 82 answer
// is turned into 90 00 altogether: statusWord() reports 0x9000 too, and a caller cannot tell the
// two apart.
TEST_F(ApduTest, MapsTheStatusWordAndDeliversTheData) {
  const std::vector<StatusCase> cases = {
      {"90 00 alone", "90 00", 0, "", 0x9000},
      {"data and 90 00", "AA BB CC 90 00", 0, "AABBCC", 0x9000},
      {"62 82 counts as 90 00", "AA BB 62 82", 0, "AABB", 0x9000},
      {"file not found", "6A 82", static_cast<int32_t>(0xE0106A82), "", 0x6A82},
      {"warning with data", "01 02 63 C1", static_cast<int32_t>(0xE01063C1), "0102", 0x63C1},
      {"90 01 is not success", "90 01", static_cast<int32_t>(0xE0109001), "", 0x9001},
  };
  for (const StatusCase& c : cases) {
    ScriptedApdu apdu;
    apdu.script(answer(c.response));
    int32_t length = 256;
    byte out[256] = {};
    EXPECT_EQ(apdu.transceive(0x00, 0xB0, 0x00, 0x00, 0, nullptr, &length, out), c.result)
        << c.name;
    // Every result other than 0 in this table comes from the card, and isCardStatus() must
    // recognise each of them while rejecting 0.
    EXPECT_TRUE(isCardStatus(c.result) == (c.result != 0)) << c.name;
    EXPECT_EQ(cardsim::toHex(ByteVector(out, out + length)), c.data) << c.name;
    EXPECT_EQ(apdu.statusWord(), c.statusWord) << c.name;
  }
}

TEST_F(ApduTest, StatusWordStartsUnsetAndSurvivesAFailedTransmission) {
  EXPECT_EQ(card.statusWord(), 0xFFFF);
  card.script({answer("6A 82"), failure(pcsc::kWarnRemovedCard)});
  int32_t length = 256;
  EXPECT_EQ(card.transceive(0, 0xA4, 0, 0, 0, nullptr, &length, nullptr),
            static_cast<int32_t>(0xE0106A82));
  // The 6A 82 answer held no data and set the length to 0, which transceive() would refuse before
  // transmitting; the failure would never be reached.
  length = 256;
  EXPECT_EQ(card.transceive(0, 0xA4, 0, 0, 0, nullptr, &length, nullptr),
            pcsc::kWarnRemovedCard);
  EXPECT_EQ(card.statusWord(), 0x6A82);
}

// --- GET RESPONSE ---------------------------------------------------------------------------

struct ChainCase {
  const char* name;
  // Its low two bits are the channel that GET RESPONSE must repeat; the other bits are dropped, so
  // 83 becomes 03 and 0C becomes 00.
  byte cla;
  std::vector<ScriptedAnswer> answers;
  std::vector<const char*> expectedCommands;  // after the first one
  int32_t result;
  ByteVector data;
  // false where the transmission fails: the length then reports the whole block and says nothing
  // about received data.
  bool checkData = true;
};

// Each 61xx answer leads to a GET RESPONSE whose Le is xx, until an answer brings another status
// word or a transmission fails. The parts are not joined: five bytes with 61 03 followed by three
// bytes leave just the three. A 6Cxx to GET RESPONSE repeats it with the new Le. The mask case
// works out as 0x7102 & 0x6F00 = 0x6100, the same as for 61 02.
TEST_F(ApduTest, FollowsMoreDataWithGetResponseOnTheSameChannel) {
  const std::vector<ChainCase> cases = {
      {"61 10 fetches 16 bytes", 0x00,
       {answer("61 10"), {concat({pattern(16), hex("90 00")})}},
       {"00 C0 00 00 10"}, 0, pattern(16)},
      {"61 00 fetches 256 bytes", 0x00,
       {answer("61 00"), {concat({pattern(256), hex("90 00")})}},
       {"00 C0 00 00 00"}, 0, pattern(256)},
      {"secure messaging CLA 0C asks on channel 0", 0x0C,
       {answer("61 02"), answer("AB CD 90 00")}, {"00 C0 00 00 02"}, 0, hex("AB CD")},
      {"channel 1 stays channel 1", 0x01,
       {answer("61 02"), answer("AB CD 90 00")}, {"01 C0 00 00 02"}, 0, hex("AB CD")},
      {"CLA 83 keeps only the channel bits", 0x83,
       {answer("61 01"), answer("EE 90 00")}, {"03 C0 00 00 01"}, 0, hex("EE")},
      {"a chain keeps the last part only", 0x00,
       {answer("61 05"), {concat({pattern(5), hex("61 03")})}, answer("AA BB CC 90 00")},
       {"00 C0 00 00 05", "00 C0 00 00 03"}, 0, hex("AA BB CC")},
      {"the last status word decides", 0x00,
       {answer("61 02"), answer("AA BB 6A 82")}, {"00 C0 00 00 02"},
       static_cast<int32_t>(0xE0106A82), hex("AA BB")},
      {"GET RESPONSE answered 6C 04 is asked again with Le 04", 0x00,
       {answer("61 10"), answer("6C 04"), answer("01 02 03 04 90 00")},
       {"00 C0 00 00 10", "00 C0 00 00 04"}, 0, hex("01 02 03 04")},
      {"the 0x6F00 mask takes 71 02 as more data", 0x00,
       {answer("71 02"), answer("AB CD 90 00")}, {"00 C0 00 00 02"}, 0, hex("AB CD")},
      // The card was pulled or the reader went away in the middle of the chain: that is what
      // the caller must hear, not the 61xx answer before it.
      {"a failed GET RESPONSE gives its own PC/SC result", 0x00,
       {answer("61 10"), failure(pcsc::kWarnRemovedCard)}, {"00 C0 00 00 10"},
       pcsc::kWarnRemovedCard, {}, false},
      {"so does a failure later in the chain", 0x00,
       {answer("61 05"), {concat({pattern(5), hex("61 03")})}, failure(pcsc::kReaderUnavailable)},
       {"00 C0 00 00 05", "00 C0 00 00 03"}, pcsc::kReaderUnavailable, {}, false},
      {"and a failure of the GET RESPONSE asked again after 6Cxx", 0x00,
       {answer("61 10"), answer("6C 04"), failure(pcsc::kNoService)},
       {"00 C0 00 00 10", "00 C0 00 00 04"}, pcsc::kNoService, {}, false},
  };
  for (const ChainCase& c : cases) {
    ScriptedApdu apdu;
    // Under T=0 the command goes out without its Le, the situation in which a card announces its
    // data with 61xx.
    apdu.setProtocol(1);
    for (const ScriptedAnswer& a : c.answers) apdu.script(a);
    const ByteVector data = hex("3F 00");
    int32_t length = 256;
    const int32_t result =
        apdu.transceive(c.cla, 0xA4, 0x00, 0x04, 2, data.data(), &length, nullptr);
    EXPECT_EQ(result, c.result) << c.name;
    // The extra one is the first command, which `expectedCommands` leaves out; hence the i + 1
    // below.
    ASSERT_EQ(apdu.sent().size(), c.expectedCommands.size() + 1) << c.name;
    for (size_t i = 0; i < c.expectedCommands.size(); ++i) {
      EXPECT_EQ(cardsim::toHex(apdu.sent()[i + 1]), cardsim::toHex(hex(c.expectedCommands[i])))
          << c.name << ", command " << i + 1;
    }
    if (c.checkData) {
      EXPECT_EQ(cardsim::toHex(ByteVector(apdu.response(), apdu.response() + length)),
                cardsim::toHex(c.data))
          << c.name;
    }
    EXPECT_EQ(apdu.unanswered(), 0u) << c.name;
  }
}

// The chain is bounded by kMaxGetResponses. When it is used up, the last 61 01 is returned as a
// card status, with the one data byte of the last part.
TEST_F(ApduTest, GivesUpOnACardThatAnnouncesMoreDataForEver) {
  const int32_t fetches = APDU::kMaxGetResponses;
  // Runs to `fetches` inclusive: one answer for the first command and one for each GET RESPONSE.
  // TearDown() then shows that none was left unused.
  for (int32_t i = 0; i <= fetches; ++i) card.script(answer("AA 61 01"));
  int32_t length = 256;
  EXPECT_EQ(card.receive(0x00, 0xB0, 0x00, 0x00, &length, nullptr),
            static_cast<int32_t>(0xE0106101));
  EXPECT_EQ(card.sent().size(), static_cast<size_t>(fetches) + 1);
  EXPECT_EQ(card.sent().back(), hex("00 C0 00 00 01"));
  EXPECT_EQ(length, 1);
}

// --- 6Cxx -----------------------------------------------------------------------------------

TEST_F(ApduTest, ReceiveRepeatsOnceWithTheLengthTheCardNames) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    // Counts from the first command, unlike the list in ChainCase.
    std::vector<const char*> commands;
    int32_t result;
    int32_t length;
  };
  const std::vector<Case> cases = {
      {"6C 08 then data", {answer("6C 08"), {concat({pattern(8), hex("90 00")})}},
       {"00 B0 00 00 00", "00 B0 00 00 08"}, 0, 8},
      {"6C 00 means 256", {answer("6C 00"), {concat({pattern(256), hex("90 00")})}},
       {"00 B0 00 00 00", "00 B0 00 00 00"}, 0, 256},
      {"a second 6Cxx is a card status", {answer("6C 08"), answer("6C 04")},
       {"00 B0 00 00 00", "00 B0 00 00 08"}, static_cast<int32_t>(0xE0106C04), 0},
      {"the repetition may be followed by 61xx",
       {answer("6C 08"), answer("61 02"), answer("AB CD 90 00")},
       {"00 B0 00 00 00", "00 B0 00 00 08", "00 C0 00 00 02"}, 0, 2},
  };
  for (const Case& c : cases) {
    ScriptedApdu apdu;
    for (const ScriptedAnswer& a : c.answers) apdu.script(a);
    int32_t length = 256;
    EXPECT_EQ(apdu.receive(0x00, 0xB0, 0x00, 0x00, &length, nullptr), c.result) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    ASSERT_EQ(apdu.sent().size(), c.commands.size()) << c.name;
    for (size_t i = 0; i < c.commands.size(); ++i) {
      EXPECT_EQ(cardsim::toHex(apdu.sent()[i]), cardsim::toHex(hex(c.commands[i])))
          << c.name << ", command " << i;
    }
  }
}

// The status word stays that of the last answer that arrived, so after a 6Cxx answer a failed
// transmission must not be taken for another 6Cxx: that sent an unasked command with an Le from
// the error code's low byte and reported its answer.
TEST_F(ApduTest, ReceiveDoesNotRepeatAfterAFailedTransmission) {
  for (const int32_t failed : {pcsc::kWarnRemovedCard, pcsc::kNotTransacted, pcsc::kNoService}) {
    ScriptedApdu apdu;
    apdu.script({answer("6C 08"), failure(failed)});
    int32_t length = 256;
    // Puts 6C 08 into the status word. transceive() serves for this because it does not repeat the
    // command, so exactly one answer is used up.
    ASSERT_EQ(apdu.transceive(0x00, 0xB0, 0x00, 0x00, 0, nullptr, &length, nullptr),
              static_cast<int32_t>(0xE0106C08));
    length = 256;
    EXPECT_EQ(apdu.receive(0xFF, 0xCA, 0x00, 0x00, &length, nullptr), failed);
    // The two are the command that earned 6C 08 and the one that failed.
    EXPECT_EQ(apdu.sent().size(), 2u) << "a command was sent after the failed one";
    EXPECT_EQ(apdu.unanswered(), 0u);
  }
}

// The bytes sent are those receive() would send, but here 6C 08 comes back as a card status and
// repeating is left to the caller.
TEST_F(ApduTest, TransceiveDoesNotRepeatOnWrongLength) {
  card.script(answer("6C 08"));
  int32_t length = 256;
  EXPECT_EQ(card.transceive(0x00, 0xB0, 0x00, 0x00, 0, nullptr, &length, nullptr),
            static_cast<int32_t>(0xE0106C08));
  EXPECT_EQ(card.sent().size(), 1u);
}

// --- Delivering the response ------------------------------------------------------------------

TEST_F(ApduTest, CutsTheDataToTheCallersRoom) {
  struct Case {
    const char* name;
    // Serves both as Le and as the space in `out`. It limits the copy only when there is a buffer:
    // without one the length is the full 10, and the data is read from response().
    int32_t room;
    bool withOut;
    int32_t expectedLength;
  };
  const std::vector<Case> cases = {
      {"room 4 of 10", 4, true, 4},
      {"room 10 of 10", 10, true, 10},
      {"room 20 of 10", 20, true, 10},
      {"no buffer", 4, false, 10},
  };
  for (const Case& c : cases) {
    ScriptedApdu apdu;
    apdu.script({concat({pattern(10, 0x40), hex("90 00")})});
    // 0xEE lies outside the data, which runs from 0x40 to 0x49, so a byte written too far shows.
    // With 32 places, out[length] exists even for the longest delivery of 10.
    ByteVector out(32, 0xEE);
    int32_t length = c.room;
    EXPECT_EQ(apdu.transceive(0, 0xB0, 0, 0, 0, nullptr, &length, c.withOut ? out.data() : nullptr),
              0)
        << c.name;
    EXPECT_EQ(length, c.expectedLength) << c.name;
    // The two branches differ in value category, so the result is a temporary copy in either case;
    // binding it to a const reference keeps it alive to the end of the loop body.
    const ByteVector& source = c.withOut ? out : ByteVector(apdu.response(), apdu.response() + 32);
    EXPECT_EQ(ByteVector(source.begin(), source.begin() + length), pattern(length, 0x40)) << c.name;
    if (c.withOut) {
      EXPECT_EQ(out[static_cast<size_t>(length)], 0xEE) << c.name << ": wrote past the data";
    }
  }
}

// Source and destination of the copy are the same memory here, and the data must come through
// unchanged. The cast is needed because response() gives a pointer to const.
TEST_F(ApduTest, OutMayBeTheResponseBlockItself) {
  card.script(answer("01 02 03 90 00"));
  int32_t length = 256;
  EXPECT_EQ(card.transceive(0, 0xB0, 0, 0, 0, nullptr, &length, const_cast<byte*>(card.response())),
            0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(ByteVector(card.response(), card.response() + 3), hex("01 02 03"));
}

TEST_F(ApduTest, ResponseBlockHoldsNothingOfAnEarlierAnswer) {
  // The pattern starts at 1, so none of its 200 bytes is 0 and any remainder stands out. The first
  // answer fills 202 bytes; comparing 203 after the second covers all of them.
  card.script({{concat({pattern(200, 1), hex("90 00")})}, answer("7F 90 00")});
  int32_t length = 256;
  ASSERT_EQ(card.transceive(0, 0xB0, 0, 0, 0, nullptr, &length, nullptr), 0);
  length = 256;
  ASSERT_EQ(card.transceive(0, 0xB0, 0, 0, 0, nullptr, &length, nullptr), 0);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(ByteVector(card.response(), card.response() + 203),
            concat({hex("7F 90 00"), ByteVector(200, 0)}));
}

// A failed transmission reports the whole block as its length, so that a caller who compares the
// length with a minimum before looking at the result still sees the PC/SC code.
TEST_F(ApduTest, FailedTransmissionReportsTheWholeBlock) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    int32_t result;
  };
  // The last three cases transmit with result 0 but yield no usable answer: fewer than two bytes
  // cannot hold a status word, and a length larger than the block cannot be real. Both become
  // kCommError.
  const std::vector<Case> cases = {
      {"card removed", failure(pcsc::kWarnRemovedCard), pcsc::kWarnRemovedCard},
      {"not transacted", failure(pcsc::kNotTransacted), pcsc::kNotTransacted},
      {"empty answer", {{}, 0, -1}, pcsc::kCommError},
      {"one byte only", {hex("90"), 0, -1}, pcsc::kCommError},
      {"length beyond the block", {hex("90 00"), 0, 65537}, pcsc::kCommError},
  };
  for (const Case& c : cases) {
    for (const bool withOut : {true, false}) {
      ScriptedApdu apdu;
      apdu.script(c.answer);
      ByteVector out(256, 0xEE);
      int32_t length = 256;
      EXPECT_EQ(apdu.transceive(0, 0xB0, 0, 0, 0, nullptr, &length,
                                withOut ? out.data() : nullptr),
                c.result)
          << c.name;
      // With a buffer the length is held to its room of 256; without one it is the block less the
      // two bytes of a status word.
      EXPECT_EQ(length, withOut ? 256 : APDU::kBlockSize - 2) << c.name;
      // No valid answer has arrived on this new object, so the status word is still unset.
      EXPECT_EQ(apdu.statusWord(), 0xFFFF) << c.name;
    }
  }
}

// A command sent with send() has no Le: 16 data bytes follow the Lc 10 and nothing comes after
// them.
TEST_F(ApduTest, SendReportsNoData) {
  card.script(answer("90 00"));
  const ByteVector aid = hex("A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2");
  EXPECT_EQ(card.send(0x00, 0xA4, 0x04, 0x04, 16, aid.data()), 0);
  EXPECT_EQ(card.sent()[0], concat({hex("00 A4 04 04 10"), aid}));
  EXPECT_EQ(card.responseLength(), 0);
}

// --- Lock -------------------------------------------------------------------------------------

TEST_F(ApduTest, LockIsASemaphoreOfOne) {
  EXPECT_EQ(card.lock(0), kernel::kWaitObject0);
  EXPECT_EQ(card.lock(10), kernel::kWaitTimeout);
  EXPECT_TRUE(card.unlock());
  EXPECT_FALSE(card.unlock()) << "released beyond its maximum count";
  EXPECT_EQ(card.lock(0), kernel::kWaitObject0);
  EXPECT_TRUE(card.unlock());
}

}  // namespace

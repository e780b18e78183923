// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CardBytes.h"
#include "TestReaders.h"
#include "api/Globals.h"
#include "card/Application.h"
#include "eKestrelAPI.h"

using namespace cardtest;

namespace {

// Runs openApplication, readFile, readTwoObjects and readFirstObjectValue against a
// ScriptedReader, which gives queued answers in order and records the commands sent. A test queues
// the answer to the file selection first, then those to READ BINARY, and compares the result code,
// the delivered bytes and often the exact commands. serveFile queues a whole file, while odd
// answers are queued by hand. The openApplication tests also set global state, which their fixture
// saves and restores.
constexpr uint32_t kT0 = pcsc::kProtocolT0;
constexpr uint32_t kT1 = pcsc::kProtocolT1;
constexpr int32_t kRemovedCard = pcsc::kWarnRemovedCard;

// Appends the status word for success. Answers queued without this helper bring their own status
// word, mostly to show how another one is judged.
ByteVector ok(const ByteVector& data) { return data + hex("90 00"); }

// File control parameters of 16 bytes announcing size.
ByteVector fcp(size_t size) {
  // The size goes in high byte first, so 400 becomes 01 90 and nothing above 65535 fits. The
  // length 0E covers the 14 bytes behind it (4 + 3 + 4 + 3). The identifier stays D0 01 even when
  // a test reads E011 or D021, and those reads still succeed.
  return hex("62 0E 80 02") + ByteVector{static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)} +
         hex("82 01 01 83 02 D0 01 8A 01 05");
}

// The data object 53 of a READ BINARY answer; oneByteLength writes 128 ... 255 as one byte too,
// as cards may.
ByteVector chunkObject(const ByteVector& data, bool oneByteLength = false) {
  // tlv writes 128 to 255 bytes with the length 81 xx, one byte more than the form below.
  if (!oneByteLength) return tlv(0x53, data);
  return ByteVector{0x53, static_cast<uint8_t>(data.size())} + data;
}

// Scripts a card that holds content in the file, answering READ BINARY in chunks of chunkSize.
void serveFile(ScriptedReader& reader, const ByteVector& content, size_t chunkSize = 253,
               bool oneByteLength = false) {
  // Must be queued first, because readFile selects the file and learns its size before it reads.
  // Empty content queues nothing else.
  reader.answer(ok(fcp(content.size())));
  for (size_t at = 0; at < content.size(); at += chunkSize) {
    const size_t n = std::min(chunkSize, content.size() - at);
    reader.answer(ok(chunkObject(ByteVector(content.begin() + at, content.begin() + at + n),
                                 oneByteLength)));
  }
}

ByteVector filled(size_t n) {
  ByteVector v(n);
  // Stepping by 7 repeats only after 256 bytes, so a chunk lost, doubled or put in the wrong place
  // shows unless the shift is a multiple of 256.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// Joins the commands as "[..][..]", so that one comparison covers their number, order and bytes.
std::string sentHex(const ScriptedReader& reader) {
  std::string all;
  for (const auto& unit : reader.sent) all += "[" + toHex(unit) + "]";
  return all;
}

// --- openApplication ---

class OpenApplication : public ::testing::Test {
 protected:
  // The tests point api::selectedReader at readers on their own stack. Without the restore in
  // TearDown, which runs after a fatal assertion too, a later test could follow a dangling
  // pointer.
  void SetUp() override {
    savedStarted_ = api::started;
    savedReader_ = api::selectedReader;
  }
  void TearDown() override {
    api::started = savedStarted_;
    api::selectedReader = savedReader_;
  }

 private:
  bool savedStarted_ = false;
  Reader* savedReader_ = nullptr;
};

// The length byte 10 is hexadecimal and covers the 16 bytes behind it. No expected-length byte
// follows, and the same bytes are required under T=0 and T=1.
const char kSelectAid[] = "00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2";

TEST_F(OpenApplication, ChecksStateConnectsAndSelects) {
  struct Case {
    const char* name;
    bool started;
    bool withReader;
    uint32_t slotState;
    int32_t openResult;
    const char* selectAnswer;  // null: SELECT is not expected
    int32_t expected;
  };
  // The rows follow the order of the checks: started, reader, slot, connect, SELECT. Only the
  // present bit of the slot state has to be set, so further bits such as 0x10000 do no harm. At
  // connect, a missing card keeps its own code, while the other failures, the removed card warning
  // among them, become EK_SCARD_E_CARD_UNSUPPORTED.
  const Case cases[] = {
      {"not started", false, true, pcsc::kStatePresent, 0, nullptr,
       EK_ERROR_SERVICE_NOT_ACTIVE},
      {"no reader selected", true, false, pcsc::kStatePresent, 0, nullptr,
       EK_SCARD_E_UNKNOWN_READER},
      {"empty slot", true, true, pcsc::kStateEmpty, 0, nullptr, EK_SCARD_E_NO_SMARTCARD},
      {"slot state unreadable", true, true, pcsc::kStateMute, 0, nullptr,
       EK_SCARD_E_NO_SMARTCARD},
      {"card gone at connect", true, true, pcsc::kStatePresent, pcsc::kNoSmartcard, nullptr,
       EK_SCARD_E_NO_SMARTCARD},
      {"connect refused", true, true, pcsc::kStatePresent, pcsc::kSharingViolation, nullptr,
       EK_SCARD_E_CARD_UNSUPPORTED},
      {"connect after removal", true, true, pcsc::kStatePresent, kRemovedCard, nullptr,
       EK_SCARD_E_CARD_UNSUPPORTED},
      {"application unknown", true, true, pcsc::kStatePresent, 0, "6A 82",
       EK_SCARD_E_CARD_UNSUPPORTED},
      {"application selected", true, true, pcsc::kStatePresent | 0x10000, 0, "90 00", 0},
      {"selected with a warning that counts as success", true, true, pcsc::kStatePresent, 0,
       "62 82", 0},
  };
  for (uint32_t protocol : {kT0, kT1}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (protocol == kT0 ? " (T=0)" : " (T=1)");
      ScriptedReader reader(protocol);
      reader.slotState = c.slotState;
      reader.openResult = c.openResult;
      // Queued only where SELECT is expected, so that allAnswered below can demand that nothing is
      // left over.
      if (c.selectAnswer != nullptr) reader.answer(c.selectAnswer);
      api::started = c.started;
      api::selectedReader = c.withReader ? &reader : nullptr;

      EXPECT_EQ(openApplication(), c.expected) << name;
      // openResult plays no part here: a refused connect has still been tried and must be
      // recorded.
      const bool connects = c.started && c.withReader && (c.slotState & pcsc::kStatePresent);
      // Fatal on failure, since opens[0] is read next.
      ASSERT_EQ(reader.opens.size(), connects ? 1u : 0u) << name;
      if (connects) {
        EXPECT_EQ(reader.opens[0].shareMode, 2u) << name;
        EXPECT_EQ(reader.opens[0].preferredProtocols, 3u) << name;
        EXPECT_EQ(reader.opens[0].initialization, pcsc::kResetCard) << name;
      }
      if (c.selectAnswer != nullptr) {
        EXPECT_EQ(sentHex(reader), "[" + toHex(hex(kSelectAid)) + "]") << name;
      } else {
        EXPECT_TRUE(reader.sent.empty()) << name << " sent " << sentHex(reader);
      }
      EXPECT_TRUE(reader.allAnswered()) << name;
    }
  }
}

// --- readFile ---

TEST(ReadFile, CommandUnitsUnderT0AndT1) {
  struct Case {
    uint32_t protocol;
    const char* selectFile;
    const char* readBinary;
  };
  // Under T=1 both commands end in an expected-length byte 00; under T=0 a command that carries
  // data goes out without it.
  const Case cases[] = {
      {kT1, "00 A4 02 04 02 D0 01 00", "00 B1 00 00 04 54 02 00 00 00"},
      {kT0, "00 A4 02 04 02 D0 01", "00 B1 00 00 04 54 02 00 00"},
  };
  for (const auto& c : cases) {
    ScriptedReader reader(c.protocol);
    serveFile(reader, hex("AA BB CC"));
    Bytes target;
    EXPECT_EQ(readFile(reader, 0xD001, target), 0);
    EXPECT_EQ(toHex(toVector(target)), "AA BB CC");
    EXPECT_EQ(sentHex(reader),
              "[" + toHex(hex(c.selectFile)) + "][" + toHex(hex(c.readBinary)) + "]")
        << "protocol " << c.protocol;
  }
}

TEST(ReadFile, T0AnswersWithMoreDataAreFetched) {
  ScriptedReader reader(kT0);
  // 61 10 announces 16 waiting bytes, exactly the size of the file control parameters, and 00 C0
  // 00 00 10 fetches them. 61 04 does the same for the four bytes 53 02 AA BB.
  reader.answer("61 10");
  reader.answer(ok(fcp(2)));
  reader.answer("61 04");
  reader.answer(ok(hex("53 02 AA BB")));
  Bytes target;
  EXPECT_EQ(readFile(reader, 0xE011, target), 0);
  EXPECT_EQ(toHex(toVector(target)), "AA BB");
  EXPECT_EQ(sentHex(reader),
            "[00 A4 02 04 02 E0 11][00 C0 00 00 10][00 B1 00 00 04 54 02 00 00][00 C0 00 00 04]");
}

TEST(ReadFile, SelectFileAnswers) {
  struct Case {
    const char* name;
    ByteVector answer;  // empty: the transmission fails with kRemovedCard
    int32_t expected;
  };
  const ByteVector fcpOfSize3 = fcp(3);
  ByteVector identifierFirst = fcpOfSize3;
  // Each of the three variants changes one byte of a valid answer: index 2 is the tag of the size,
  // index 0 the template and index 3 the length of the size.
  identifierFirst[2] = 0x83;
  ByteVector wrongTemplate = fcpOfSize3;
  wrongTemplate[0] = 0x6F;
  ByteVector wrongSizeLength = fcpOfSize3;
  wrongSizeLength[3] = 0x01;
  // An answer that is refused, by its status word or by its content, gives
  // EK_SCARD_E_CARD_UNSUPPORTED, while a failed transmission hands on its own code. The 15-byte
  // row is refused although its size field is complete.
  const Case cases[] = {
      {"file not found", hex("6A 82"), EK_SCARD_E_CARD_UNSUPPORTED},
      {"FCP with the file identifier first", ok(identifierFirst), EK_SCARD_E_CARD_UNSUPPORTED},
      {"FCP under another template", ok(wrongTemplate), EK_SCARD_E_CARD_UNSUPPORTED},
      {"FCP size of one byte", ok(wrongSizeLength), EK_SCARD_E_CARD_UNSUPPORTED},
      {"FCP of 15 bytes", ok(ByteVector(fcpOfSize3.begin(), fcpOfSize3.end() - 1)),
       EK_SCARD_E_CARD_UNSUPPORTED},
      {"FCP with an error status word", fcpOfSize3 + hex("6A 82"), EK_SCARD_E_CARD_UNSUPPORTED},
      {"transmission failed", {}, kRemovedCard},
  };
  for (const auto& c : cases) {
    ScriptedReader reader(kT1);
    if (c.answer.empty()) {
      reader.failTransmission(kRemovedCard);
    } else {
      reader.answer(c.answer);
    }
    Bytes target;
    EXPECT_EQ(readFile(reader, 0xD011, target), c.expected) << c.name;
    EXPECT_EQ(reader.sent.size(), 1u) << c.name << ": no READ BINARY may follow";
    EXPECT_EQ(target.length(), 0) << c.name;
  }
}

TEST(ReadFile, SizeZeroReadsNothing) {
  ScriptedReader reader(kT1);
  reader.answer(ok(fcp(0)));
  // Starts filled, so a length of 0 afterwards shows that readFile empties the target even when
  // there is nothing to read.
  Bytes target = toBytes(hex("01 02"));
  EXPECT_EQ(readFile(reader, 0xD021, target), 0);
  EXPECT_EQ(target.length(), 0);
  EXPECT_EQ(reader.sent.size(), 1u);
}

TEST(ReadFile, ReadBinaryAnswers) {
  struct Case {
    const char* name;
    // The size announced at selection, which may differ from what the answer then delivers.
    size_t fileSize;
    ByteVector answer;  // empty: the transmission fails with kRemovedCard
    int32_t expected;
    const char* content;
  };
  // The object must fill the answer exactly: 53 04 or 53 02 in front of three bytes gives
  // EK_SCARD_E_INVALID_VALUE. Fewer than two bytes before the status word, or an error status
  // word, give EK_SCARD_E_CARD_UNSUPPORTED instead. The announced size decides when to stop but
  // does not cut: with 2 announced, three delivered bytes all stay.
  const Case cases[] = {
      {"short length", 3, ok(hex("53 03 AA BB CC")), 0, "AA BB CC"},
      {"81 length", 3, ok(hex("53 81 03 AA BB CC")), 0, "AA BB CC"},
      {"length one more than the data", 3, ok(hex("53 04 AA BB CC")),
       EK_SCARD_E_INVALID_VALUE, ""},
      {"length one less than the data", 3, ok(hex("53 02 AA BB CC")),
       EK_SCARD_E_INVALID_VALUE, ""},
      {"another tag", 3, ok(hex("54 03 AA BB CC")), EK_SCARD_E_INVALID_VALUE, ""},
      {"82 length", 3, ok(hex("53 82 00 03 AA BB CC")), EK_SCARD_E_INVALID_VALUE, ""},
      {"81 without its length byte", 3, ok(hex("53 81")), EK_SCARD_E_INVALID_VALUE, ""},
      {"no data ends the file", 3, ok(hex("53 00")), 0, ""},
      {"one byte of data", 3, ok(hex("53")), EK_SCARD_E_CARD_UNSUPPORTED, ""},
      {"status word only", 3, hex("90 00"), EK_SCARD_E_CARD_UNSUPPORTED, ""},
      {"error status word", 3, hex("53 03 AA BB CC 6B 00"), EK_SCARD_E_CARD_UNSUPPORTED, ""},
      {"end of file warning counts as success", 3, hex("53 03 AA BB CC 62 82"), 0, "AA BB CC"},
      {"more than the file size is kept", 2, ok(hex("53 03 AA BB CC")), 0, "AA BB CC"},
      {"transmission failed", 3, {}, kRemovedCard, ""},
  };
  for (const auto& c : cases) {
    ScriptedReader reader(kT1);
    reader.answer(ok(fcp(c.fileSize)));
    if (c.answer.empty()) {
      reader.failTransmission(kRemovedCard);
    } else {
      reader.answer(c.answer);
    }
    Bytes target;
    EXPECT_EQ(readFile(reader, 0xD001, target), c.expected) << c.name;
    EXPECT_EQ(toHex(toVector(target)), toHex(hex(c.content))) << c.name;
    // SELECT and a single read. A failed read is not repeated, and an empty object ends the file
    // although three bytes were announced; asking again at the same offset might never end.
    EXPECT_EQ(reader.sent.size(), 2u) << c.name << ": " << sentHex(reader);
  }
}

TEST(ReadFile, OffsetsAdvanceByWhatArrived) {
  // Chunks of 200, 100, 50 and 50 bytes.
  const ByteVector content = filled(400);
  ScriptedReader card(kT1);
  card.answer(ok(fcp(400)));
  card.answer(ok(chunkObject(ByteVector(content.begin(), content.begin() + 200))));
  card.answer(ok(chunkObject(ByteVector(content.begin() + 200, content.begin() + 300))));
  card.answer(ok(chunkObject(ByteVector(content.begin() + 300, content.begin() + 350))));
  card.answer(ok(chunkObject(ByteVector(content.begin() + 350, content.end()))));
  Bytes target;
  ASSERT_EQ(readFile(card, 0xD001, target), 0);
  EXPECT_EQ(toVector(target), content);
  ASSERT_EQ(card.sent.size(), 5u);
  // Each offset is the sum of the chunks before it: 0, 200 (C8), 300 (01 2C) and 350 (01 5E). A
  // fixed step would ask for the wrong bytes after the second chunk.
  const char* offsets[] = {"54 02 00 00", "54 02 00 C8", "54 02 01 2C", "54 02 01 5E"};
  for (int i = 0; i < 4; ++i) {
    // sent[0] is the file selection, so the reads start at index 1.
    EXPECT_EQ(toHex(card.sent[i + 1]), toHex(hex(std::string("00 B1 00 00 04 ") + offsets[i] + " 00")))
        << "chunk " << i;
  }
}

TEST(ReadFile, LargestFileInLargestChunks) {
  // 65535 is the largest size the two size bytes can announce, so the offsets run close to the top
  // of their two bytes as well.
  const ByteVector content = filled(65535);
  // A 256-byte answer holds 253 file bytes behind 53 81 xx, or 254 behind a one-byte length.
  for (size_t chunk : {size_t{253}, size_t{254}}) {
    ScriptedReader reader(kT1);
    // Both objects come to 256 bytes: 3 + 253 and 2 + 254. The final chunk is short in both runs,
    // with 8 bytes left after 259 full chunks and 3 left after 258.
    serveFile(reader, content, chunk, chunk == 254);
    Bytes target;
    ASSERT_EQ(readFile(reader, 0xD001, target), 0) << "chunks of " << chunk;
    EXPECT_EQ(toVector(target), content) << "chunks of " << chunk;
    EXPECT_TRUE(reader.allAnswered());
  }
}

TEST(ReadFile, FailureKeepsWhatWasRead) {
  ScriptedReader reader(kT1);
  reader.answer(ok(fcp(6)));
  reader.answer(ok(hex("53 03 01 02 03")));
  reader.answer(hex("69 82"));
  Bytes target;
  EXPECT_EQ(readFile(reader, 0xD001, target), EK_SCARD_E_CARD_UNSUPPORTED);
  // The bytes of the first chunk remain after the error, so a filled target does not mean success;
  // callers have to look at the result.
  EXPECT_EQ(toHex(toVector(target)), "01 02 03");
}

// --- readTwoObjects, readFirstObjectValue ---

struct ObjectCase {
  const char* name;
  const char* file;
  int32_t expected;
  // Compared only when expected is 0; rows that fail leave it empty.
  const char* delivered;
};

// Both functions share one signature, so either can be run through a table of whole files given as
// hex.
template <class Read>
void runObjectCases(Read read, const std::vector<ObjectCase>& cases) {
  for (const auto& c : cases) {
    ScriptedReader reader(kT1);
    serveFile(reader, hex(c.file));
    // Filled beforehand, so that old bytes left in front of the result would show, also where the
    // delivered value is empty.
    Bytes target = toBytes(hex("EE EE"));
    EXPECT_EQ(read(reader, 0xD001, target), c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(toHex(toVector(target)), toHex(hex(c.delivered))) << c.name;
    }
  }
}

TEST(ReadTwoObjects, ReEncodesTheFirstTwoObjects) {
  // Lengths come out in their shortest form: 72 82 00 01 DD turns into 72 01 DD. Bytes behind the
  // second object are dropped, but zero padding does not count as a second object. The length 2^32
  // - 1 matters because a bounds check that adds to it in 32 bits would wrap to a small number and
  // pass.
  runObjectCases(readTwoObjects, {
      {"second length shortened, trailing zeros dropped", "71 03 AA BB CC 72 82 00 01 DD 00 00", 0,
       "71 03 AA BB CC 72 01 DD"},
      {"two-byte tags, a long length form", "7F 21 81 01 AA 9F 33 00 FF", 0, "7F 21 01 AA 9F 33 00"},
      {"only one object", "71 03 AA BB CC", EK_ERROR_BAD_FORMAT, ""},
      {"one object and zero padding", "71 03 AA BB CC 00", EK_ERROR_BAD_FORMAT, ""},
      {"second length past the end", "71 01 AA 72 05 BB CC", EK_ERROR_BAD_FORMAT, ""},
      {"second length far past the end", "71 01 AA 72 82 7F FF BB", EK_ERROR_BAD_FORMAT, ""},
      {"first length past the end", "71 09 AA", EK_ERROR_BAD_FORMAT, ""},
      {"unsupported length form", "71 85 AA 72 01 BB", EK_ERROR_BAD_FORMAT, ""},
      {"length of 2^32 - 1", "71 84 FF FF FF FF AA", EK_ERROR_BAD_FORMAT, ""},
      {"empty file", "", EK_ERROR_BAD_FORMAT, ""},
  });
  // A long value keeps its bytes and gets the shortest length form.
  const ByteVector value = filled(300);
  ScriptedReader reader(kT1);
  // The first length takes five bytes for the value 2 and shrinks to one. The second is already
  // shortest, as 300 (01 2C) needs the form 82, so that header has to come out unchanged.
  serveFile(reader, hex("78 84 00 00 00 02 4F 00") + hex("71 82 01 2C") + value);
  Bytes target;
  ASSERT_EQ(readTwoObjects(reader, 0xD001, target), 0);
  EXPECT_EQ(toVector(target), hex("78 02 4F 00 71 82 01 2C") + value);
}

TEST(ReadFirstObjectValue, DeliversTheSequenceValue) {
  // Only the value of a leading 30 object is delivered, and what follows it is ignored. An empty
  // value is a success with an empty target, unlike an empty file. 80, the indefinite length of
  // BER, is refused even with its end marker 00 00 in place.
  runObjectCases(readFirstObjectValue, {
      {"value only, rest dropped", "30 82 00 03 AA BB CC FF FF", 0, "AA BB CC"},
      {"empty sequence", "30 00 31 01 AA", 0, ""},
      {"not a sequence", "31 03 AA BB CC", EK_ERROR_BAD_FORMAT, ""},
      {"length past the end", "30 05 AA BB", EK_ERROR_BAD_FORMAT, ""},
      {"unsupported length form", "30 80 AA 00 00", EK_ERROR_BAD_FORMAT, ""},
      {"empty file", "", EK_ERROR_BAD_FORMAT, ""},
  });
}

TEST(ReadTwoObjects, ReadFailureLeavesTargetUntouched) {
  for (auto read : {readTwoObjects, readFirstObjectValue}) {
    ScriptedReader reader(kT1);
    // The file selection is refused, so nothing is read. Both functions hand on the code from the
    // read instead of reporting a bad format.
    reader.answer("6A 82");
    Bytes target = toBytes(hex("EE EE"));
    EXPECT_EQ(read(reader, 0xC001, target), EK_SCARD_E_CARD_UNSUPPORTED);
    // readFile empties its target or leaves part of a file in it; these two must keep the caller's
    // bytes when the read fails.
    EXPECT_EQ(toHex(toVector(target)), "EE EE");
  }
}

}  // namespace

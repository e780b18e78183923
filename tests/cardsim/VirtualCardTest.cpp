// SPDX-License-Identifier: Apache-2.0
#include "cardsim/VirtualCard.h"

#include <gtest/gtest.h>

#include "TestHex.h"

namespace cardsim {
namespace {

using testing::concat;
using testing::hex;

// Drives the simulated card with raw command bytes and compares its complete answers, under T=0
// and T=1. A normal exchange selects the application, then a file, then reads by offset, and the
// tests also break this order to see the refusal. The helpers exchange and readFile play the host:
// they collect announced data and read until the size from the FCP is reached. Scripted faults
// replace single answers, silence the card or remove it, counted by command. Tables mostly build a
// new card for each case, because selection, waiting data and the command count are kept in the
// card.
const char kSelectAid[] = "00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2";
// Ends without Le; withLe adds it where the protocol lets it follow command data.
const char kSelectD001[] = "00 A4 02 04 02 D0 01";
// The default FCP of D001 in testImage: 80 02 02 58 gives the size, 0x0258 = 600, and 83 the file
// identifier. With 62 0E it is 16 bytes long, which is where 6110, 6C10 and the answer size of 18
// with status come from.
const char kFcpD001[] = "62 0E 80 02 02 58 82 01 01 83 02 D0 01 8A 01 05";

// Neighbouring bytes differ, so a shifted read shows. The argument from gives a later part of the
// same sequence: pattern(44, 256) equals the last 44 bytes of pattern(300).
ByteVector pattern(size_t size, size_t from = 0) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((from + i) * 7);
  return bytes;
}

// One file that needs several chunks, one that fits in a single chunk and one that is empty.
CardImage testImage() {
  CardImage image;
  image.withFile(0xD001, pattern(600)).withFile(0xE001, hex("AA BB CC")).withFile(0xD031, {});
  return image;
}

ByteVector status(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// Under T=1 an Le of 00 asks for up to 256 bytes at once. Under T=0 the command goes out without
// it and the card announces its data with 61xx.
ByteVector withLe(const char* command, Protocol protocol) {
  ByteVector bytes = hex(command);
  if (protocol == kT1) bytes.push_back(0x00);
  return bytes;
}

// READ BINARY with the offset in object 54, high byte first: 300 becomes 54 02 01 2C. Two bytes
// limit the offset to 65535.
ByteVector readAt(size_t offset, Protocol protocol) {
  ByteVector command = hex("00 B1 00 00 04 54 02");
  command.push_back(static_cast<uint8_t>(offset >> 8));
  command.push_back(static_cast<uint8_t>(offset));
  if (protocol == kT1) command.push_back(0x00);
  return command;
}

const char* name(Protocol protocol) { return protocol == kT0 ? "T=0" : "T=1"; }

// Sends a command and fetches announced data with GET RESPONSE, as a reader driver would.
ByteVector exchange(VirtualCard& card, const ByteVector& command, Protocol protocol) {
  ByteVector answer = card.transmit(command, protocol);
  ByteVector data;
  // The second byte of 61xx becomes the Le of GET RESPONSE, where 00 stands for 256. A 300-byte
  // answer runs 6100, then 256 bytes with 612C, then 44 bytes with 9000.
  while (answer.size() == 2 && answer[0] == 0x61) {
    answer = card.transmit({0x00, 0xC0, 0x00, 0x00, answer[1]}, protocol);
    // A silent card answers with nothing, so there is no status to cut off below.
    if (answer.size() < 2) return answer;
    data.insert(data.end(), answer.begin(), answer.end() - 2);
    // Leaves the status alone in answer, so that the loop condition can test it for a further
    // 61xx.
    answer.erase(answer.begin(), answer.end() - 2);
  }
  return concat({data, answer});
}

// What readFile saw on the way. The sizes in chunks count file bytes without tag, length and
// status; firstChunkHeader holds tag and length bytes and stays empty for an empty file.
struct ReadResult {
  ByteVector content;
  std::vector<size_t> chunks;
  ByteVector firstChunkHeader;
};

// Reads a whole file the way the library does: FCP size, then READ BINARY by offset.
ReadResult readFile(VirtualCard& card, const char* select, Protocol protocol) {
  ReadResult result;
  EXPECT_EQ(exchange(card, hex(kSelectAid), protocol), status(0x9000));
  ByteVector fcp = exchange(card, withLe(select, protocol), protocol);
  // Bytes 4 and 5 are read next; eight bytes are six of FCP and two of status.
  if (fcp.size() < 8) {
    ADD_FAILURE() << "no FCP";
    return result;
  }
  // Relies on the size object 80 standing first within 62, as in the default FCP: 62 0E 80 02 02
  // 58 gives 600.
  size_t size = fcp[4] << 8 | fcp[5];
  // The bytes received so far are the next offset. A size of 0 sends no READ BINARY at all.
  while (result.content.size() < size) {
    ByteVector answer = exchange(card, readAt(result.content.size(), protocol), protocol);
    // The shortest good answer is 53 00 90 00. Leaving the loop on anything else keeps a refusal
    // from being repeated without end.
    if (answer.size() < 4 || answer[0] != 0x53 || answer[answer.size() - 2] != 0x90) {
      ADD_FAILURE() << "bad chunk " << toHex(answer);
      break;
    }
    // Length of tag plus length field: 53 7F takes two bytes, 53 81 FD three and 53 82 01 FC four.
    size_t header = answer[1] == 0x81 ? 3 : answer[1] == 0x82 ? 4 : 2;
    if (result.chunks.empty()) result.firstChunkHeader.assign(answer.begin(), answer.begin() + header);
    // With default chunks an answer has 258 bytes; less the header of 3 and the status of 2, this
    // leaves 253.
    result.chunks.push_back(answer.size() - header - 2);
    result.content.insert(result.content.end(), answer.begin() + header, answer.end() - 2);
  }
  return result;
}

// The identifier has to match in full: a well-formed command with its first 15 bytes finds nothing
// (6A82), while Lc 10 with 15 bytes behind it is a length error (6700).
TEST(CardsimVirtualCard, SelectsOnlyItsOwnApplication) {
  const struct {
    const char* name;
    const char* command;
    uint16_t sw;
  } cases[] = {
      {"own identifier", kSelectAid, 0x9000},
      {"own identifier, FCI asked", "00 A4 04 00 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2", 0x9000},
      {"last byte differs", "00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F3", 0x6A82},
      {"identifier cut short", "00 A4 04 04 0F A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD", 0x6A82},
      {"unknown P2", "00 A4 04 05 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2", 0x6A86},
      {"no data", "00 A4 04 04", 0x6700},
      {"Lc beyond the data", "00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD", 0x6700},
  };
  for (Protocol protocol : {kT0, kT1}) {
    for (const auto& c : cases) {
      VirtualCard card(testImage());
      EXPECT_EQ(card.transmit(hex(c.command), protocol), status(c.sw)) << c.name << " " << name(protocol);
    }
  }
}

// Le decides how the FCP arrives: with 00 at once, without Le as the announcement 6110, and with
// 05 not at all, 6C10 naming the size needed. P2 0C asks for no FCP and gets the bare status.
TEST(CardsimVirtualCard, SelectFileUnderT1) {
  const struct {
    const char* name;
    const char* command;
    ByteVector answer;
  } cases[] = {
      {"FCP with Le", "00 A4 02 04 02 D0 01 00", concat({hex(kFcpD001), status(0x9000)})},
      {"FCP announced without Le", "00 A4 02 04 02 D0 01", status(0x6110)},
      {"no FCP asked", "00 A4 02 0C 02 D0 01", status(0x9000)},
      {"Le smaller than the FCP", "00 A4 02 04 02 D0 01 05", status(0x6C10)},
      {"empty file", "00 A4 02 04 02 D0 31 00", concat({hex("62 0E 80 02 00 00 82 01 01 83 02 D0 31 8A 01 05"), status(0x9000)})},
      {"unknown file", "00 A4 02 04 02 0D 01 00", status(0x6A82)},
      {"three identifier bytes", "00 A4 02 04 03 D0 01 00 00", status(0x6700)},
      {"unknown P1", "00 A4 01 04 02 D0 01 00", status(0x6A86)},
      {"unknown P2", "00 A4 02 00 02 D0 01 00", status(0x6A86)},
  };
  for (const auto& c : cases) {
    VirtualCard card(testImage());
    // Ends the test if the application is not selected, since each case would then report a
    // misleading status.
    ASSERT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x9000));
    EXPECT_EQ(card.transmit(hex(c.command), kT1), c.answer) << c.name;
  }
}

// D001 exists in the image, yet without the application it gets the same 6A82 as an unknown file.
// Reset takes the selection back.
TEST(CardsimVirtualCard, SelectFileNeedsTheApplication) {
  for (Protocol protocol : {kT0, kT1}) {
    VirtualCard card(testImage());
    EXPECT_EQ(card.transmit(withLe(kSelectD001, protocol), protocol), status(0x6A82)) << name(protocol);
    card.transmit(hex(kSelectAid), protocol);
    card.reset();
    EXPECT_EQ(card.transmit(withLe(kSelectD001, protocol), protocol), status(0x6A82)) << "after reset, " << name(protocol);
  }
}

TEST(CardsimVirtualCard, T0AnnouncesDataAndDeliversThemOnGetResponse) {
  VirtualCard card(testImage());
  card.transmit(hex(kSelectAid), kT0);
  // Under T=0 the Le byte cannot follow command data, so it makes no difference.
  for (const char* select : {kSelectD001, "00 A4 02 04 02 D0 01 00"}) {
    // The announcement 6110 gives the exact Le for T=0. Both 08 and 20 are answered with 6C10 and
    // leave the data waiting, so the later request for 10 still gets them; after that delivery
    // 6985 follows.
    ASSERT_EQ(card.transmit(hex(select), kT0), status(0x6110)) << select;
    EXPECT_EQ(card.transmit(hex("00 C0 00 00 08"), kT0), status(0x6C10)) << "Le too small";
    EXPECT_EQ(card.transmit(hex("00 C0 00 00 20"), kT0), status(0x6C10)) << "Le too large";
    EXPECT_EQ(card.transmit(hex("00 C0 00 00 10"), kT0), concat({hex(kFcpD001), status(0x9000)}));
    EXPECT_EQ(card.transmit(hex("00 C0 00 00 10"), kT0), status(0x6985)) << "nothing left";
  }
}

// The SELECT in between succeeds and brings no data of its own, yet it discards the waiting FCP.
TEST(CardsimVirtualCard, AnnouncedDataLastOnlyUntilTheNextCommand) {
  VirtualCard card(testImage());
  card.transmit(hex(kSelectAid), kT0);
  ASSERT_EQ(card.transmit(hex(kSelectD001), kT0), status(0x6110));
  card.transmit(hex(kSelectAid), kT0);
  EXPECT_EQ(card.transmit(hex("00 C0 00 00 10"), kT0), status(0x6985));
}

// Under T=1 Le is an upper limit: 0F is one byte short of the 16 waiting, but 00, meaning 256, is
// accepted. The refused attempt does not use up the data.
TEST(CardsimVirtualCard, GetResponseUnderT1TakesAnyLeThatLeavesRoom) {
  VirtualCard card(testImage());
  card.transmit(hex(kSelectAid), kT1);
  ASSERT_EQ(card.transmit(hex(kSelectD001), kT1), status(0x6110));
  EXPECT_EQ(card.transmit(hex("00 C0 00 00 0F"), kT1), status(0x6C10));
  EXPECT_EQ(card.transmit(hex("00 C0 00 00 00"), kT1), concat({hex(kFcpD001), status(0x9000)}));
}

// An FCP of 300 bytes exceeds one answer. 6100 announces 256 bytes or more, and the first piece
// ends in 612C for the 44 still to come.
TEST(CardsimVirtualCard, LongAnnouncedDataComeInPieces) {
  CardImage image = testImage();
  image.files[0xD001].fcp = pattern(300);
  VirtualCard card(image);
  card.transmit(hex(kSelectAid), kT0);
  ASSERT_EQ(card.transmit(hex(kSelectD001), kT0), status(0x6100));
  EXPECT_EQ(card.transmit(hex("00 C0 00 00 00"), kT0), concat({pattern(256), status(0x612C)}));
  EXPECT_EQ(card.transmit(hex("00 C0 00 00 2C"), kT0), concat({pattern(44, 256), status(0x9000)}));
}

// A caller that keeps one answer vector for every command gets what fresh vectors would hold:
// nothing left over from a longer earlier answer, or from data announced under T=0.
TEST(CardsimVirtualCard, AnAnswerVectorKeptAcrossCommandsHoldsEachAnswerAlone) {
  CardImage image = testImage();
  image.files[0xD001].fcp = pattern(300);
  image.chunkSize = 40;
  // Counted from 1: the seventh command, a GET RESPONSE for a waiting chunk, gets a bare status,
  // and the twelfth no answer at all. Both are answers shorter than the ones before.
  image.faults.status(7, 0x6A82).muteFrom(12);
  VirtualCard kept(image);
  VirtualCard fresh(image);
  // Long and short answers alternate. With chunks of 40 the object takes 42 bytes, hence Le 2A; at
  // offset 590 ten bytes are left, which makes 12 with the header, hence 0C. The fourth command
  // asks for 10 where 2C is waiting and so gets a status alone.
  const std::vector<ByteVector> commands = {
      hex(kSelectAid),   hex(kSelectD001),       hex("00 C0 00 00 00"), hex("00 C0 00 00 10"),
      hex("00 C0 00 00 2C"), readAt(0, kT0),     hex("00 C0 00 00 2A"), readAt(40, kT0),
      hex("00 C0 00 00 2A"), readAt(590, kT0),   hex("00 C0 00 00 0C"), hex("00 C0 00 00 0C")};
  // Starts with 500 old bytes, so even the first answer has something to clear away.
  ByteVector answer = pattern(500);
  for (size_t i = 0; i < commands.size(); ++i) {
    // Both cards get the same commands in the same order, which keeps their state and fault counts
    // in step.
    kept.transmitInto(commands[i], kT0, answer);
    EXPECT_EQ(answer, fresh.transmit(commands[i], kT0)) << "command " << i + 1;
  }
}

// An FCP from the image is sent as it stands, even without a size object.
TEST(CardsimVirtualCard, ImageFcpReplacesTheDefault) {
  CardImage image = testImage();
  image.files[0xE001].fcp = hex("62 04 83 02 E0 01");
  VirtualCard card(image);
  card.transmit(hex(kSelectAid), kT1);
  EXPECT_EQ(card.transmit(hex("00 A4 02 04 02 E0 01 00"), kT1), hex("62 04 83 02 E0 01 90 00"));
}

// A chunk with its header has to fit into 256 bytes: 53 81 FD carries 253, and the single length
// byte of 53 FE leaves room for 254. So 600 bytes come as 253, 253 and 94, or as 254, 254 and 92.
// A chunkSize of 0 takes what fits, and 1000 is cut down to it.
TEST(CardsimVirtualCard, FilesAreReadInChunksOfTheImagesSize) {
  const struct {
    const char* name;
    Protocol protocol;
    int32_t chunkSize;
    LengthForm form;
    size_t fileSize;
    std::vector<size_t> chunks;
    const char* firstHeader;
  } cases[] = {
      {"default under T=1", kT1, 0, LengthForm::Minimal, 600, {253, 253, 94}, "53 81 FD"},
      {"default under T=0", kT0, 0, LengthForm::Minimal, 600, {253, 253, 94}, "53 81 FD"},
      {"one length byte fits one more", kT1, 0, LengthForm::OneByte, 600, {254, 254, 92}, "53 FE"},
      {"81 form for small chunks", kT1, 100, LengthForm::TwoByte, 250, {100, 100, 50}, "53 81 64"},
      {"largest short form", kT1, 127, LengthForm::Minimal, 300, {127, 127, 46}, "53 7F"},
      {"image size above what fits", kT0, 1000, LengthForm::Minimal, 300, {253, 47}, "53 81 FD"},
      {"file of one chunk", kT1, 0, LengthForm::Minimal, 3, {3}, "53 03"},
      {"empty file", kT1, 0, LengthForm::Minimal, 0, {}, ""},
  };
  for (const auto& c : cases) {
    CardImage image;
    image.chunkSize = c.chunkSize;
    // TwoByte forces the 81 form even where one byte would do, as in 53 81 64 for 100.
    image.chunkLengthForm = c.form;
    image.withFile(0xD001, pattern(c.fileSize));
    VirtualCard card(image);
    ReadResult read = readFile(card, kSelectD001, c.protocol);
    EXPECT_EQ(read.content, pattern(c.fileSize)) << c.name;
    EXPECT_EQ(read.chunks, c.chunks) << c.name;
    EXPECT_EQ(read.firstChunkHeader, hex(c.firstHeader)) << c.name;
  }
}

// Offset 600 is the end of the file and gives an empty object, while 601 is refused with 6B00. Le
// covers the header too: 10 yields 53 0E and 14 bytes, the extended 0200 yields 53 82 01 FC and
// 508. Offset 300 proves the byte order, because 01 2C read backwards would lie far past the end.
TEST(CardsimVirtualCard, ReadBinaryAnswers) {
  const struct {
    const char* name;
    ByteVector command;
    ByteVector answer;
  } cases[] = {
      {"last byte", readAt(599, kT1), concat({hex("53 01"), pattern(1, 599), status(0x9000)})},
      {"at the end", readAt(600, kT1), hex("53 00 90 00")},
      {"past the end", readAt(601, kT1), status(0x6B00)},
      {"offset sent high byte first", readAt(300, kT1), concat({hex("53 81 FD"), pattern(253, 300), status(0x9000)})},
      {"chunk shrinks to a small Le", hex("00 B1 00 00 04 54 02 00 00 10"), concat({hex("53 0E"), pattern(14), status(0x9000)})},
      {"extended Le", hex("00 B1 00 00 00 00 04 54 02 00 00 02 00"),
       concat({hex("53 82 01 FC"), pattern(508), status(0x9000)})},
      {"Le too small for any chunk", hex("00 B1 00 00 04 54 02 00 00 01"), status(0x6C02)},
      {"no Le under T=1", readAt(0, kT0), status(0x6100)},
      {"offset object of three bytes", hex("00 B1 00 00 05 54 03 00 00 00 00"), status(0x6700)},
      {"no offset object", hex("00 B1 00 00 00"), status(0x6700)},
      {"wrong offset tag", hex("00 B1 00 00 04 55 02 00 00 00"), status(0x6A80)},
      {"offset object of one byte", hex("00 B1 00 00 04 54 01 00 00 00"), status(0x6A80)},
      {"file named in P1-P2", hex("00 B1 D0 01 04 54 02 00 00 00"), status(0x6A86)},
  };
  for (const auto& c : cases) {
    VirtualCard card(testImage());
    card.transmit(hex(kSelectAid), kT1);
    // 16 bytes of FCP and the status. Without this selection every case would end in the status
    // for a missing file.
    ASSERT_EQ(card.transmit(withLe(kSelectD001, kT1), kT1).size(), 18u);
    EXPECT_EQ(card.transmit(c.command, kT1), c.answer) << c.name;
  }
}

// Selecting the application is not enough for reading; a file has to be current.
TEST(CardsimVirtualCard, ReadBinaryNeedsACurrentFile) {
  VirtualCard card(testImage());
  EXPECT_EQ(card.transmit(readAt(0, kT1), kT1), status(0x6986)) << "nothing selected";
  card.transmit(hex(kSelectAid), kT1);
  EXPECT_EQ(card.transmit(readAt(0, kT1), kT1), status(0x6986)) << "application only";
  card.transmit(withLe(kSelectD001, kT1), kT1);
  card.transmit(hex("00 A4 02 04 02 0D 01 00"), kT1);
  // 258 bytes are 53 81 FD, 253 bytes of D001 and the status, so D001 is still the current file
  // after 0D01 was not found.
  EXPECT_EQ(card.transmit(readAt(0, kT1), kT1).size(), 258u) << "a failed selection keeps the current file";
  card.reset();
  EXPECT_EQ(card.transmit(readAt(0, kT1), kT1), status(0x6986)) << "after reset";
}

// Nothing is selected here, so these refusals do not depend on the application. GET RESPONSE with
// P1 set gives 6A86 although nothing is waiting, which shows that the parameters are checked
// before the data.
TEST(CardsimVirtualCard, ForeignCommandsAreRefused) {
  const struct {
    const char* name;
    const char* command;
    uint16_t sw;
  } cases[] = {
      {"too short", "00 A4 04", 0x6700},
      {"Lc of zero", "00 A4 04 04 00 00", 0x6700},
      {"proprietary class", "80 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2", 0x6E00},
      {"secure messaging class", "0C A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2", 0x6E00},
      {"even READ BINARY", "00 B0 00 00 00", 0x6D00},
      {"VERIFY", "00 20 00 01 04 31 32 33 34", 0x6D00},
      {"GET RESPONSE with P1", "00 C0 01 00 10", 0x6A86},
      {"GET RESPONSE without Le", "00 C0 00 00", 0x6700},
      {"GET RESPONSE with nothing waiting", "00 C0 00 00 10", 0x6985},
  };
  for (Protocol protocol : {kT0, kT1}) {
    for (const auto& c : cases) {
      VirtualCard card(testImage());
      EXPECT_EQ(card.transmit(hex(c.command), protocol), status(c.sw)) << c.name << " " << name(protocol);
    }
  }
}

// A scripted answer stands in for the command: the first SELECT has no effect on the card, so the
// unscripted file selection after it fails by itself. Silence is an empty answer and does not
// count as removal.
TEST(CardsimVirtualCard, ScriptedAnswersReplaceCommands) {
  VirtualCard card(testImage());
  card.setScript(FaultScript().status(1, 0x6A82).response(3, hex("53 02 AA BB 90 00")).muteAt(4));
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x6A82));
  EXPECT_EQ(card.transmit(withLe(kSelectD001, kT1), kT1), status(0x6A82)) << "the scripted SELECT did not run";
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), hex("53 02 AA BB 90 00"));
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), ByteVector{});
  EXPECT_FALSE(card.removed());
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x9000)) << "the card answers again";
  // Scripted and unanswered commands are counted as well.
  EXPECT_EQ(card.commandCount(), 5);
  EXPECT_EQ(card.commandLog().front(), hex(kSelectAid));
}

// Two commands have already run, yet the fault for command 1 strikes the next one, because
// setScript puts the count back to 0.
TEST(CardsimVirtualCard, SettingAScriptRestartsTheCount) {
  VirtualCard card(testImage());
  card.transmit(hex(kSelectAid), kT1);
  card.transmit(hex(kSelectAid), kT1);
  card.setScript(FaultScript().status(1, 0x6F00));
  EXPECT_EQ(card.commandCount(), 0);
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x6F00));
}

// The second command is still answered in full, and the card is gone right after it. Reinserting
// clears the selection but does not bring the used-up removal back.
TEST(CardsimVirtualCard, RemovalAfterNCommands) {
  VirtualCard card(testImage());
  card.setScript(FaultScript().removeAfter(2));
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x9000));
  EXPECT_FALSE(card.removed());
  EXPECT_EQ(card.transmit(withLe(kSelectD001, kT1), kT1).size(), 18u);
  EXPECT_TRUE(card.removed());
  EXPECT_EQ(card.transmit(readAt(0, kT1), kT1), ByteVector{});
  card.reinsert();
  EXPECT_FALSE(card.removed());
  EXPECT_EQ(card.transmit(readAt(0, kT1), kT1), status(0x6986)) << "reinserted cards start reset";
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x9000)) << "the removal does not strike again";
}

// A mute card and an absent one both answer with nothing; removed() tells them apart.
// removeAfter(0) takes the card away before its first command.
TEST(CardsimVirtualCard, MuteAndAbsentCards) {
  VirtualCard mute(testImage());
  mute.setScript(FaultScript().muteFrom(2));
  EXPECT_EQ(mute.transmit(hex(kSelectAid), kT1), status(0x9000));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mute.transmit(hex(kSelectAid), kT1), ByteVector{}) << "command " << i + 2;
  EXPECT_FALSE(mute.removed());

  VirtualCard absent(testImage());
  absent.setScript(FaultScript().removeAfter(0));
  EXPECT_TRUE(absent.removed());
  EXPECT_EQ(absent.transmit(hex(kSelectAid), kT1), ByteVector{});
}

// Faults from the image count from the first command without a call to setScript. A scripted
// response goes out unchanged, here as 01 02, and the fourth command is answered before the
// removal takes hold.
TEST(CardsimVirtualCard, ImageFaultsHoldFromConstruction) {
  VirtualCard card(parseImage(R"({"faults": [{"command": 1, "status": "6283"}, {"command": 2, "response": "01 02"},
                                             {"command": 3, "mute": true}, {"removeAfter": 4}]})"));
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x6283));
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), hex("01 02"));
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), ByteVector{});
  EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), status(0x9000));
  EXPECT_TRUE(card.removed());
}

TEST(CardsimVirtualCard, SamplesReadBackUnderTheirProtocol) {
  for (const char* sample : {"full.json", "minimal.json"}) {
    CardImage image = loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/" + sample);
    for (const auto& [fileId, file] : image.files) {
      // A new card for each file, so that no selection or fault count carries over from the file
      // before.
      VirtualCard card(image);
      std::string select = "00 A4 02 04 02 " + toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId)});
      // The select text has no Le; readFile adds it if the sample's protocol is T=1.
      EXPECT_EQ(readFile(card, select.c_str(), image.protocol).content, file.content) << sample << " " << std::hex << fileId;
    }
  }
}

}  // namespace
}  // namespace cardsim

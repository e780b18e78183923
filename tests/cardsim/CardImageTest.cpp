// SPDX-License-Identifier: Apache-2.0
#include "cardsim/CardImage.h"

#include <gtest/gtest.h>

#include "Samples.h"
#include "TestHex.h"
#include "cardsim/FormatError.h"

namespace cardsim {
namespace {

using testing::concat;
using testing::hex;

// Returns the message of the FormatError, or "(accepted)" when parsing succeeds. That text
// contains none of the places searched for below, so an image wrongly accepted fails its case.
// Exceptions of another type pass through and fail the test.
std::string failureOf(const std::string& json) {
  try {
    parseImage(json);
  } catch (const FormatError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(CardsimImage, EmptyImageTakesTheDefaults) {
  CardImage image = parseImage("{}");
  EXPECT_EQ(image.atr, hex("3B 81 01 00 80"));
  EXPECT_EQ(image.protocol, kT1);
  EXPECT_EQ(image.aid, hex("A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2"));
  // 0 is what an image holds when no chunk size is given. It cannot be written out: an explicit
  // "chunkSize": 0 is rejected, as FaultsAreNamedByPlace checks.
  EXPECT_EQ(image.chunkSize, 0);
  EXPECT_EQ(image.chunkLengthForm, LengthForm::Minimal);
  EXPECT_TRUE(image.files.empty());
  EXPECT_TRUE(image.faults.empty());
}

// A lone protocol brings its default ATR, a lone ATR decides the protocol, and when both are given
// both are kept, even if they disagree, as in the last case. The ATR decides by its first TD byte.
// In 3B 90 11 81 31 20, the 90 announces TA1 and TD1, so 11 is TA1 and 81 is TD1, whose low digit
// selects T=1. In 3B 80 80 01 01, TD1 is 80 and selects T=0, although TD2 offers T=1 next. 3B 02
// 14 50 has no TD1, which means T=0.
TEST(CardsimImage, ProtocolAndAtrCompleteEachOther) {
  const struct {
    const char* json;
    const char* atr;
    Protocol protocol;
  } cases[] = {
      {R"({"protocol": "T=0"})", "3B 02 14 50", kT0},
      {R"({"protocol": "T=1"})", "3B 81 01 00 80", kT1},
      {R"({"atr": "3B 02 14 50"})", "3B 02 14 50", kT0},
      {R"({"atr": "3B 81 01 00 80"})", "3B 81 01 00 80", kT1},
      {R"({"atr": "3B 90 11 81 31 20"})", "3B 90 11 81 31 20", kT1},  // TA1 before TD1
      {R"({"atr": "3B 80 80 01 01"})", "3B 80 80 01 01", kT0},        // T=0 offered first
      {R"({"atr": "3B 02 14 50", "protocol": "T=1"})", "3B 02 14 50", kT1},
  };
  for (const auto& c : cases) {
    CardImage image = parseImage(c.json);
    EXPECT_EQ(image.atr, hex(c.atr)) << c.json;
    EXPECT_EQ(image.protocol, c.protocol) << c.json;
  }
}

TEST(CardsimImage, FieldValuesTakeTheirThreeForms) {
  // The hex form keeps its trailing zero byte and may be written with or without spaces. A string
  // gives its UTF-8 bytes, so the five letters of "Käfer" become six bytes, with ä as C3 A4. A
  // number gives a single byte.
  CardImage image = parseImage(R"({"aid": "A0 01", "files": {"D001": {"fields": {
      "holderSurname": {"hex": "41 00"}, "make": "Käfer", "element9F37": 5, "ownershipStatement": {"hex": "0102"}}}}})");
  FieldValues expected{{"holderSurname", hex("41 00")},
                       {"make", hex("4B C3 A4 66 65 72")},
                       {"element9F37", {0x05}},
                       {"ownershipStatement", hex("01 02")}};
  // The expected content comes from the library's own encoder, so this test covers only the way
  // from JSON to field values. The encoded bytes themselves are spelled out in
  // FileEntriesBuildTheirContents. The encoder also needs the image's aid, because the aid is
  // written into the file.
  EXPECT_EQ(image.files.at(0xD001).content, encodeRegistrationFile(0xD001, {expected, 0}, hex("A0 01")));
}

TEST(CardsimImage, FileEntriesBuildTheirContents) {
  CardImage image = parseImage(R"({"aid": "A0 01", "files": {
      "E001": "01 02 03",
      "E011": ["0102", "03 04"],
      "C001": {"hex": "30 00", "padding": 3, "paddingByte": "FF"},
      "D031": {"fields": {"elementC9": "A"}, "dataTemplate": "70", "padding": 2, "fcp": "62 03 83 02 D0 31"}}})");
  EXPECT_EQ(image.files.at(0xE001).content, hex("01 02 03"));
  // The strings of an array are joined in order, without anything between them.
  EXPECT_EQ(image.files.at(0xE011).content, hex("01 02 03 04"));
  // Three padding bytes of the chosen value follow the two content bytes.
  EXPECT_EQ(image.files.at(0xC001).content, hex("30 00 FF FF FF"));
  // Without an "fcp" entry the optional stays empty; parsing does not fill in a default.
  EXPECT_FALSE(image.files.at(0xC001).fcp.has_value());
  // 78 04 wraps 4F 02 A0 01, which is the aid. The chosen template tag 70 follows with length 3
  // and holds C9 01 41, the field with the text "A". The last two bytes are padding, which is 00
  // when no paddingByte is given.
  EXPECT_EQ(image.files.at(0xD031).content, hex("78 04 4F 02 A0 01 70 03 C9 01 41 00 00"));
  EXPECT_EQ(image.files.at(0xD031).fcp, hex("62 03 83 02 D0 31"));
}

// Each input breaks one rule, and the message must contain the path to the offending entry.
// Several cases sit right on a limit: 256 is one more than a byte field can hold, one content byte
// plus 65535 of padding makes 65536, and command 0 is refused while command 1 is accepted.
TEST(CardsimImage, FaultsAreNamedByPlace) {
  const struct {
    const char* json;
    const char* place;
  } cases[] = {
      {"not json", "image"},
      {R"({"atr": "3B 02 14 50", "speed": 1})", "unknown key \"speed\""},
      {R"({"atr": "3B0"})", "atr"},
      {R"({"protocol": "T=2"})", "protocol"},
      {R"({"aid": ""})", "aid"},
      {R"({"chunkSize": 0})", "chunkSize"},
      {R"({"chunkLengthForm": "oneByte", "chunkSize": 256})", "chunkSize"},
      {R"({"chunkLengthForm": "long"})", "chunkLengthForm"},
      {R"({"files": {"D01": "00"}})", "files.D01"},
      {R"({"files": {"E001": "ABC"}})", "files.E001"},
      {R"({"files": {"E001": {"fields": {}}}})", "files.E001"},
      {R"({"files": {"E001": {"hex": "00", "fields": {}}}})", "files.E001"},
      {R"({"files": {"D001": {"hex": "00", "dataTemplate": "73"}}})", "files.D001"},
      {R"({"files": {"D001": {"fields": {"colour": "Red"}}}})", "files.D001.fields.colour"},
      {R"({"files": {"D001": {"fields": {"make": 5}}}})", "files.D001.fields.make"},
      {R"({"files": {"D001": {"fields": {"element9F37": 256}}}})", "files.D001.fields.element9F37"},
      {R"({"files": {"D001": {"fields": {"make": {"hex": "4"}}}}})", "files.D001.fields.make.hex"},
      {R"({"files": {"D001": {"fields": {}, "dataTemplate": "010203"}}})", "files.D001.dataTemplate"},
      {R"({"files": {"E001": {"hex": "00", "padding": 65535}}})", "more than 65535"},
      {R"({"files": {"E001": {"hex": "00", "paddingByte": "0000"}}})", "files.E001.paddingByte"},
      {R"({"faults": [{"command": 0, "status": "6A82"}]})", "faults[0].command"},
      {R"({"faults": [{"command": 1}]})", "faults[0]"},
      {R"({"faults": [{"command": 1, "status": "6A"}]})", "faults[0].status"},
      {R"({"faults": [{"command": 1, "mute": false}]})", "faults[0].mute"},
      {R"({"faults": [{"removeAfter": -1}]})", "faults[0].removeAfter"},
      {R"({"faults": [{"muteFrom": 2, "command": 1}]})", "faults[0]"},
  };
  for (const auto& c : cases) {
    // Only the place is searched for, so the rest of a message can be reworded without touching
    // this test. A short place such as "faults[0]" also matches a longer path that begins with it.
    EXPECT_NE(failureOf(c.json).find(c.place), std::string::npos) << c.json << " gave: " << failureOf(c.json);
  }
}

TEST(CardsimImage, LoadNamesTheFileThatCannotBeRead) {
  try {
    loadImage(testing::samplePath("no-such-image.json"));
    // Reached only when nothing was thrown. Without this line a missing file that loaded would let
    // the test pass.
    ADD_FAILURE() << "a missing image loaded";
  } catch (const FormatError& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-image.json"), std::string::npos) << error.what();
  }
}

TEST(CardsimImage, DefaultFcpAnnouncesTheSizeInSixteenBytes) {
  // 62 0E opens a template of 14 bytes, 16 with its header. Inside, 80 02 02 58 carries the size
  // 0x0258, which is 600, and 83 02 D0 01 carries the file identifier; the objects 82 and 8A take
  // one byte each.
  EXPECT_EQ(defaultFcp(0xD001, 0x0258), hex("62 0E 80 02 02 58 82 01 01 83 02 D0 01 8A 01 05"));
}

// Realistic samples stay below the areas the library hands them out in.
TEST(CardsimImage, SampleTextsFitTheirReadOutAreas) {
  // The area is the room in bytes for one field of one file. A field missing from this table is
  // not checked, so a new field with a read-out area needs its own row.
  const struct {
    uint16_t fileId;
    const char* field;
    size_t area;
  } areas[] = {
      {0xD001, "element9F33", 52},        {0xD001, "element9F35", 52},
      {0xD001, "element9F36", 52},        {0xD001, "element9F38", 32},
      {0xD031, "elementC9", 20},          {0xD021, "elementC5", 8},
      {0xD001, "make", 100},              {0xD001, "vehicleType", 100},
      {0xD001, "commercialDescription", 100}, {0xD001, "vehicleIdentificationNumber", 100},
      {0xD001, "registrationNumber", 20}, {0xD001, "maximumNetPower", 20},
      {0xD001, "engineCapacity", 20},     {0xD001, "fuelType", 100},
      {0xD001, "powerWeightRatio", 20},   {0xD001, "massInService", 20},
      {0xD001, "maximumLadenMass", 20},   {0xD001, "typeApprovalNumber", 52},
      {0xD001, "numberOfSeats", 20},      {0xD001, "numberOfStandingPlaces", 20},
      {0xD011, "engineIdNumber", 100},    {0xD011, "numberOfAxles", 20},
      {0xD011, "vehicleCategory", 52},    {0xD011, "colour", 52},
      {0xD021, "elementC1", 200},         {0xD021, "elementC4", 20},
      {0xD021, "elementC2", 20},          {0xD001, "holderSurname", 100},
      {0xD001, "holderOtherNames", 100},  {0xD001, "holderAddress", 200},
      {0xD021, "elementC3", 20},          {0xD011, "personA9Surname", 100},
      {0xD011, "personA9OtherNames", 100}, {0xD011, "personA9Address", 200},
  };
  for (const char* sample : testing::kSampleNames) {
    CardImage image = loadImage(testing::samplePath(sample));
    for (const auto& a : areas) {
      // Each sample must contain the four files named in the table, since at() throws for one that
      // is missing.
      FieldValues fields = decodeRegistrationFile(a.fileId, image.files.at(a.fileId).content).fields;
      // A sample may leave a field out, and such a field is skipped. Asking first also keeps
      // operator[] from inserting an empty value that would pass the check.
      if (fields.count(a.field)) {
        // The comparison is strict: an area of 20 admits at most 19 bytes, so at least one byte
        // stays free.
        EXPECT_LT(fields[a.field].size(), a.area) << sample << " " << a.field;
      }
    }
  }
}

}  // namespace
}  // namespace cardsim

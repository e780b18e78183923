// SPDX-License-Identifier: Apache-2.0
#include "cardsim/RegistrationCodec.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Samples.h"
#include "TestHex.h"
#include "cardsim/CardImage.h"
#include "cardsim/FormatError.h"
#include "cardsim/RegistrationLayout.h"

namespace cardsim {
namespace {

using testing::concat;
using testing::hex;

// Checks the registration codec in both directions. Field maps are encoded and compared byte for
// byte with hand-written files, and broken byte strings have to raise FormatError when decoded.
// The sample cards close the circle: their files are decoded, turned into JSON and compared with
// the JSON the card images were loaded from. The hand-written files start with the same small
// header, so kShortAid and kHeader describe one identifier and have to change together.
const ByteVector kShortAid = hex("A0 01");
// Template 78 with four bytes inside: 4F, length 2 and the two bytes of kShortAid.
const char kHeader[] = "78 04 4F 02 A0 01";

// Turns characters into bytes one for one, without a terminator, so text("01") is 30 31 and not
// the number 1.
ByteVector text(const std::string& s) { return ByteVector(s.begin(), s.end()); }

// The layout table decides order and nesting, not the order in which a case lists its fields.
// Lengths grow from the inside out. In the ownership case 83 02 41 42 makes four bytes, so A2 04;
// these six plus 86 01 01 make A1 09; these eleven make 71 0B.
TEST(CardsimCodec, FilesAreEncodedAsTheCardHoldsThem) {
  const struct {
    const char* name;
    uint16_t fileId;
    FieldValues fields;
    uint16_t dataTemplate;
    ByteVector expectedData;  // everything behind the header template
  } cases[] = {
      {"empty D031", 0xD031, {}, 0, hex("74 00")},
      {"D031 texts", 0xD031, {{"element80", text("01")}, {"elementC9", text("ABC")}}, 0,
       hex("74 09 80 02 30 31 C9 03 41 42 43")},
      {"holder template with ownership byte", 0xD001, {{"holderSurname", text("AB")}, {"ownershipStatement", {0x01}}}, 0,
       hex("71 0B A1 09 A2 04 83 02 41 42 86 01 01")},
      {"group members in table order", 0xD001, {{"holderAddress", text("Z")}, {"holderSurname", text("S")}}, 0,
       hex("71 0A A1 08 A2 06 83 01 53 85 01 5A")},
      {"single element of A4", 0xD001, {{"maximumLadenMass", text("35")}}, 0, hex("71 06 A4 04 8B 02 33 35")},
      {"two-byte tag after one-byte tag", 0xD001, {{"element9F37", {0x05}}, {"registrationNumber", text("X")}}, 0,
       hex("71 07 81 01 58 9F 37 01 05")},
      {"three groups", 0xD001, {{"make", text("M")}, {"fuelType", text("P")}, {"numberOfSeats", text("5")}}, 0,
       hex("71 0F A3 03 87 01 4D A5 03 92 01 50 A6 03 94 01 35")},
      {"empty text element", 0xD001, {{"registrationNumber", {}}}, 0, hex("71 02 81 00")},
      {"axle masses with two-byte tags", 0xD011, {{"axleMass1", text("1")}, {"axleMass4", text("4")}}, 0,
       hex("72 0A AD 08 9F 1F 01 31 9F 22 01 34")},
      {"person A9 without other names", 0xD011, {{"personA9Surname", text("S")}, {"personA9Address", text("A")}}, 0,
       hex("72 0A A1 08 A9 06 83 01 53 85 01 41")},
      {"two persons in one A1", 0xD011, {{"personA7Surname", text("X")}, {"personA9Surname", text("Y")}}, 0,
       hex("72 0C A1 0A A7 03 83 01 58 A9 03 83 01 59")},
      {"top-level D011 elements", 0xD011, {{"colour", text("Red")}, {"vehicleCategory", text("M1")}}, 0,
       hex("72 0A 98 02 4D 31 9F 24 03 52 65 64")},
      {"128-byte text takes 81 lengths", 0xD021, {{"elementC5", ByteVector(128, 'x')}}, 0,
       concat({hex("73 81 83 C5 81 80"), ByteVector(128, 'x')})},
      {"300-byte text takes 82 lengths", 0xD011, {{"element80", ByteVector(300, 'y')}}, 0,
       concat({hex("72 82 01 30 80 82 01 2C"), ByteVector(300, 'y')})},
      {"data template override", 0xD021, {}, 0x70, hex("70 00")},
  };
  for (const auto& c : cases) {
    // A dataTemplate of 0 keeps the template that belongs to the file, such as 73 for D021, while
    // 0x70 in the last case replaces it. Long values also widen the enclosing length: 128 bytes
    // behind C5 81 80 make 131, hence 73 81 83.
    ByteVector encoded = encodeRegistrationFile(c.fileId, RegistrationContent{c.fields, c.dataTemplate}, kShortAid);
    EXPECT_EQ(encoded, concat({hex(kHeader), c.expectedData})) << c.name;
  }
}

// Uses the full 16-byte identifier: 4F 10 and its value make 18 bytes, so the header is 78 12.
// Empty content still yields an empty data template, 74 00.
TEST(CardsimCodec, HeaderCarriesTheWholeApplicationIdentifier) {
  EXPECT_EQ(encodeRegistrationFile(0xD031, {}, registrationAid()),
            hex("78 12 4F 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2 74 00"));
}

TEST(CardsimCodec, FieldOfAnotherFileIsRefused) {
  // The field name "make" is valid in D001, so the refusal depends on the file it is asked for.
  EXPECT_THROW(encodeRegistrationFile(0xD021, {{{"make", text("M")}}, 0}, kShortAid), FormatError);
  // Even without fields, a file that has no registration layout is refused.
  EXPECT_THROW(encodeRegistrationFile(0xE001, {}, kShortAid), FormatError);
}

// All cases are decoded as D001. Those with unknown elements have consistent lengths, for example
// 71 05 around A3 03 8A 01 00, so the tag alone causes the refusal. The last one announces five
// value bytes where one is left.
TEST(CardsimCodec, MalformedFilesAreRefused) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no header template", "71 00"},
      {"header holding more than 4F", "78 07 4F 02 A0 01 80 01 00 71 00"},
      {"header without 4F", "78 03 80 01 00 71 00"},
      {"no data template", kHeader},
      {"data template of the wrong kind", std::string(kHeader) + "A1 00"},
      {"unknown top-level element", std::string(kHeader) + "71 04 9F 39 01 00"},
      {"unknown element inside A3", std::string(kHeader) + "71 05 A3 03 8A 01 00"},
      {"mixed bytes after the data template", std::string(kHeader) + "71 00 00 FF"},
      {"value past the end", std::string(kHeader) + "71 03 81 05 41"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(decodeRegistrationFile(0xD001, hex(c.bytes)), FormatError) << c.name;
  }
}

// D021 tolerates what D001 refuses: the unknown C8 is reported in skippedTags, and decoding goes
// on with C1 behind it.
TEST(CardsimCodec, UnknownElementsOfD021AreSkipped) {
  DecodedRegistration decoded = decodeRegistrationFile(0xD021, hex(std::string(kHeader) + "73 06 C8 01 00 C1 01 41"));
  EXPECT_EQ(decoded.skippedTags, std::vector<uint16_t>{0xC8});
  EXPECT_EQ(decoded.fields, (FieldValues{{"elementC1", text("A")}}));
  EXPECT_EQ(decoded.applicationIdentifier, kShortAid);
}

TEST(CardsimCodec, SamplesDecodeToTheirOwnImageEntries) {
  for (const char* sample : testing::kSampleNames) {
    // The JSON is parsed a second time, apart from loadImage, to have a reference that has not
    // passed through the encoder.
    nlohmann::json source = nlohmann::json::parse(testing::readText(testing::samplePath(sample)));
    CardImage image = loadImage(testing::samplePath(sample));
    for (uint16_t fileId : registrationFileIds()) {
      // The high byte comes first, giving the key under which the sample's JSON lists the file.
      const std::string name = toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId)});
      // Checked before the lookup with [], which on a standard map would silently add an empty
      // file for a missing identifier.
      ASSERT_TRUE(image.files.count(fileId)) << sample << " lacks " << name;
      DecodedRegistration decoded = decodeRegistrationFile(fileId, image.files[fileId].content);
      // Parsed values are compared, so spacing and key order do not matter.
      EXPECT_EQ(nlohmann::json::parse(registrationToJson(fileId, decoded)), source["files"][name]) << sample << " " << name;
    }
  }
}

TEST(CardsimCodec, FullSampleHoldsEveryElement) {
  CardImage image = loadImage(testing::samplePath("full.json"));
  for (uint16_t fileId : registrationFileIds()) {
    DecodedRegistration decoded = decodeRegistrationFile(fileId, image.files[fileId].content);
    // Fields are keyed by name, so equal counts mean that no element of the layout is missing from
    // the full sample.
    EXPECT_EQ(decoded.fields.size(), registrationLayout(fileId)->fields.size()) << std::hex << fileId;
  }
  // Fixed numbers guard the layout itself; without them, an element dropped from both table and
  // sample would go unnoticed.
  EXPECT_EQ(registrationLayout(0xD001)->fields.size(), 28u);
  EXPECT_EQ(registrationLayout(0xD011)->fields.size(), 39u);
  EXPECT_EQ(registrationLayout(0xD021)->fields.size(), 6u);
  EXPECT_EQ(registrationLayout(0xD031)->fields.size(), 2u);
  // These files have to be one DER SEQUENCE with a two-byte length and nothing behind it.
  for (uint16_t fileId : {0xC001, 0xC011, 0xC021}) {
    const ByteVector& content = image.files[fileId].content;
    // Stops the test before the four header bytes are indexed in a shorter file.
    ASSERT_GE(content.size(), 4u);
    EXPECT_EQ(content[0], 0x30);
    EXPECT_EQ(content[1], 0x82);
    // The DER length leaves out its own four header bytes: 03 00 would stand for 768 bytes of
    // content in a file of 772.
    EXPECT_EQ(size_t(content[2] << 8 | content[3]) + 4, content.size()) << std::hex << fileId;
  }
  for (uint16_t fileId : {0xE001, 0xE011, 0xE021}) EXPECT_FALSE(image.files[fileId].content.empty()) << std::hex << fileId;
}

}  // namespace
}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#include "CardJson.h"
#include "CardSchema.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "ReportTestSupport.h"
#include "TextEncoding.h"
#include "eKestrelCore.h"

namespace ekcore {
namespace {

using nlohmann::json;

// Checks the one JSON object that cardJson builds from a reader name and a card, and its two
// renderings, renderText and renderJson. The fixture fills the card by field name through
// setField, with values chosen to be awkward: bytes that are not UTF-8, quotes, backslashes,
// control characters and an all-zero date. The tests compare the text literally, but parse the
// JSON first, so its layout and key order do not matter. Reader lists and errors go through the
// same two renderers without needing the fixture.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() : card(std::make_unique<CardData>()) {
    *card = CardData{};
    setField(&card->vehicle, kVehicleSection, "registrationNumber", "KS-4711-X");
    setField(&card->vehicle, kVehicleSection, "firstRegistrationDate", "31.01.2009");
    // C3 announces a two-byte character but FF cannot continue one, so this value is not UTF-8 and
    // must come out in hex form.
    setField(&card->vehicle, kVehicleSection, "make", "\xC3\xFF");
    setField(&card->vehicle, kVehicleSection, "elementC5", "12345678");  // fills its area
    // A date of zeros counts as absent: neither expected output below has a registration date.
    setField(&card->document, kDocumentSection, "registrationDate", "00.00.0000");
    // Not in the dotted form of the other dates, yet it must be shown unchanged rather than
    // dropped.
    setField(&card->document, kDocumentSection, "validUntilDate", "31-01-19");
    setField(&card->personal, kPersonalSection, "holderSurname", "M\xC3\xBCller \"Kestrel\"");
    setField(&card->personal, kPersonalSection, "holderAddress", "Weg 1\nStadt\x1B[2J");
    setField(&card->personal, kPersonalSection, "personA9Surname", "Adler\\Falke");
  }

  std::unique_ptr<CardData> card;
};

TEST_F(ReportTest, TextShowsCodesLabelsAndOnlyPresentFields) {
  EXPECT_EQ(renderText(cardJson("Reader 00 00", *card)),
            "Reader: Reader 00 00\n"
            "\n"
            "Document\n"
            "  H      Period of validity: 31-01-19\n"
            "\n"
            "Vehicle\n"
            "  A      Registration number: KS-4711-X\n"
            "  B      Date of first registration: 31.01.2009\n"
            "  D.1    Make: [hex C3FF]\n"
            "         Element C5: 12345678\n"
            "\n"
            "Persons\n"
            "  C.1.1  Holder: surname or business name: M\xC3\xBCller \"Kestrel\"\n"
            "  C.1.3  Holder: address: Weg 1\\u000AStadt\\u001B[2J\n"
            "         Person A9: surname or business name: Adler\\\\Falke\n");
}

TEST_F(ReportTest, JsonHoldsExactlyThePresentFields) {
  const std::string out = renderJson(cardJson("Reader \"1\"", *card));
  const json parsed = json::parse(out);
  EXPECT_TRUE(cardschema::matches(out));
  const json expected = {
      {"reader", "Reader \"1\""},
      {"document", {{"validUntilDate", "31-01-19"}}},
      {"vehicle",
       {{"registrationNumber", "KS-4711-X"},
        {"firstRegistrationDate", "31.01.2009"},
        {"make", {{"hex", "C3FF"}}},
        {"elementC5", "12345678"}}},
      {"personal",
       {{"holderSurname", "M\xC3\xBCller \"Kestrel\""},
        {"holderAddress", "Weg 1\nStadt\x1B[2J"},
        {"personA9Surname", "Adler\\Falke"}}},
  };
  EXPECT_EQ(parsed, expected) << out;
}

// The watch's layout: the same object on one line, so that a reader of the stream can take one
// line per card.
TEST_F(ReportTest, OneLineJsonIsTheSameObjectOnOneLine) {
  // The line feed in the reader name is deliberate: unescaped, it would break the single line.
  const Json object = cardJson("Reader \"1\"\n", *card);
  const std::string line = renderJson(object, true);
  // Needed before the next check: for an empty string find gives npos and size() - 1 wraps round
  // to the same value, so that comparison would pass.
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(json::parse(line), json::parse(renderJson(object)));
  EXPECT_EQ(json::parse(line), json::parse(renderJson(object)));
}

TEST_F(ReportTest, EmptyCardGivesEmptySections) {
  *card = CardData{};
  // Text leaves out the headings of empty sections, whereas JSON keeps each section as an empty
  // object, so its consumers can rely on the keys.
  EXPECT_EQ(renderText(cardJson("R", *card)), "Reader: R\n");
  EXPECT_EQ(json::parse(renderJson(cardJson("R", *card))),
            json({{"reader", "R"},
                  {"document", json::object()},
                  {"vehicle", json::object()},
                  {"personal", json::object()}}));
}

// Whatever bytes every area holds, the output parses and gives each value back.
TEST_F(ReportTest, JsonStaysValidForArbitraryBytes) {
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 random(20240131);
  for (int round = 0; round < 50; ++round) {
    *card = CardData{};
    for (const SectionData& data : sectionsOf(*card)) {
      for (size_t i = 0; i < data.section->fieldCount; ++i) {
        const FieldSpec& field = data.section->fields[i];
        // The length runs from 0 to the full area inclusive, so empty values and values that fill
        // their area both occur.
        std::string bytes(random() % (field.areaSize + 1), '\0');
        // Mostly ASCII with some high bytes, so both valid and invalid UTF-8 occur.
        for (char& byte : bytes) byte = static_cast<char>(random() % 3 ? random() % 128 : random());
        // The section data points into *card, which is not const itself, so casting const away to
        // fill it is allowed.
        setField(const_cast<void*>(data.structure), field, bytes,
                 static_cast<int32_t>(bytes.size()));
      }
    }
    // The explicit length keeps the zero byte, which a plain literal would lose. FF makes the name
    // invalid UTF-8, hence the hex form FF00 below.
    const std::string out = renderJson(cardJson(std::string("\xFF\x00", 2), *card));
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(out)) << out;
    EXPECT_EQ(parsed["reader"], json({{"hex", "FF00"}}));
    for (const SectionData& data : sectionsOf(*card)) {
      for (const PresentField& present : presentFields(*data.section, data.structure)) {
        // A key missing from the output yields null here, which then shows up as a mismatch below.
        const json& value = parsed[data.section->key][present.field->key];
        const std::string bytes(present.bytes);
        const json expected = isValidUtf8(bytes) ? json(bytes) : json({{"hex", hexText(bytes)}});
        EXPECT_EQ(value, expected) << "round " << round << " " << present.field->key;
      }
    }
  }
}

TEST(ReaderList, TextAndJson) {
  const std::vector<ReaderEntry> readers = {{0, "First 00 00"}, {1, "Second\x1B"}};
  const Json list = readersJson(readers);
  // The list holds names only, so the numbers come from the position and start at 1, although the
  // entries' own indexes start at 0.
  EXPECT_EQ(renderText(list), "  1   First 00 00\n  2   Second\\u001B\n");
  EXPECT_EQ(json::parse(renderJson(list)), json({{"readers", {"First 00 00", "Second\x1B"}}}));
  EXPECT_TRUE(cardschema::matches(renderJson(list)));
  EXPECT_EQ(renderText(readersJson({})), "No readers.\n");
}

// A failed read is an object of its own, rendered as the programs print a failure.
TEST(ErrorObject, CarriesStatusNameTextAndAction) {
  const Json error = errorJson(EK_SCARD_E_NO_SMARTCARD, "looking for a card in every reader");
  // The status is the signed 32-bit reading of 0x8010000C: 2148532236 - 4294967296 = -2146435060.
  EXPECT_EQ(json::parse(renderJson(error)), json::parse(R"({"error": {"status": -2146435060,
      "statusName": "SCARD_E_NO_SMARTCARD", "statusText": "no card: the reader holds no card",
      "action": "looking for a card in every reader"}})"));
  EXPECT_TRUE(cardschema::matches(renderJson(error)));
  EXPECT_EQ(renderText(error), "looking for a card in every reader: SCARD_E_NO_SMARTCARD "
                               "(0x8010000C): no card: the reader holds no card\n");
  EXPECT_EQ(exitStatus(error), EKC_EXIT_FAILURE);
  // A bare number as the reader, with no sections beside it, must make renderText throw instead of
  // returning text.
  EXPECT_THROW(renderText(json::parse(R"({"reader": 5})")), std::invalid_argument);
}

}  // namespace
}  // namespace ekcore

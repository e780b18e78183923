// SPDX-License-Identifier: Apache-2.0
#include "CardFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "ReportTestSupport.h"

namespace ekcore {
namespace {

// Checks the tables that describe the fields of the library's structures, and the functions that
// judge a field's bytes. One case walks each table in offset order and demands that its fields
// fill the structure without gap or overlap. The others vary the stored length or the bytes of a
// field and check what fieldBytes returns and whether isPresent counts it as a value.
struct SectionCase {
  const SectionSpec* section;
  size_t structureSize;
};

const SectionCase kSections[] = {
    {&kDocumentSection, sizeof(DocumentData)},
    {&kVehicleSection, sizeof(VehicleData)},
    {&kPersonalSection, sizeof(PersonalData)},
};

// Laid end to end, the areas and length fields of a table must make up the whole structure:
// a field left out or given the wrong place shows as a gap or an overlap.
TEST(CardFields, TablesCoverEveryFieldOfTheirStructure) {
  for (const SectionCase& c : kSections) {
    std::vector<FieldSpec> fields(c.section->fields, c.section->fields + c.section->fieldCount);
    // The walk below needs offset order; the tables themselves may list their fields in another.
    std::sort(fields.begin(), fields.end(),
              [](const FieldSpec& a, const FieldSpec& b) { return a.areaOffset < b.areaOffset; });
    size_t expectedOffset = 0;
    std::set<std::string> keys;
    for (const FieldSpec& field : fields) {
      EXPECT_EQ(field.areaOffset, expectedOffset) << c.section->key << "." << field.key;
      EXPECT_EQ(field.lengthOffset, field.areaOffset + field.areaSize)
          << c.section->key << "." << field.key;
      EXPECT_TRUE(keys.insert(field.key).second) << "twice: " << field.key;
      // The next area must start right after the four-byte length: a 20-byte area at offset 0 has
      // its length at 20, so the next one starts at 24.
      expectedOffset = field.lengthOffset + sizeof(int32_t);
    }
    // Catches a field missing at the end, which no later offset would reveal.
    EXPECT_EQ(expectedOffset, c.structureSize) << c.section->key;
  }
}

TEST(CardFields, StoredLengthIsTrustedOnlyWithinTheArea) {
  const FieldSpec& field = fieldNamed(kVehicleSection, "registrationNumber");  // 20 bytes
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  struct Case {
    int32_t length;
    size_t expected;
  };
  // A length above the area is cut to 20 and a negative one counts as 0; 5 gives "ABCDE".
  const Case cases[] = {{0, 0}, {5, 5}, {20, 20}, {21, 20}, {0x7FFFFFFF, 20}, {-1, 0},
                        {INT32_MIN, 0}};
  for (const Case& c : cases) {
    VehicleData vehicle{};
    setField(&vehicle, field, twenty, c.length);
    const std::string_view bytes = fieldBytes(&vehicle, field);
    EXPECT_EQ(bytes, twenty.substr(0, c.expected)) << "length " << c.length;
  }
}

TEST(CardFields, AbsentValues) {
  const FieldSpec& date = fieldNamed(kVehicleSection, "firstRegistrationDate");
  const FieldSpec& text = fieldNamed(kVehicleSection, "make");
  struct Case {
    const char* name;
    const FieldSpec* field;
    std::string bytes;
    bool present;
  };
  // Whether "00.00.0000" counts as absent depends on the field being a date. The zero byte is
  // built with a count, because a plain literal would end at it and give an empty string.
  const Case cases[] = {
      {"empty text", &text, "", false},
      {"empty date", &date, "", false},
      {"date that was not on the card", &date, "00.00.0000", false},
      {"date", &date, "31.01.2009", true},
      {"two-digit-year date", &date, "31-01-09", true},
      {"text that looks like an absent date", &text, "00.00.0000", true},
      {"zero byte", &text, std::string(1, '\0'), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPresent(*c.field, c.bytes), c.present) << c.name;
  }
}

}  // namespace
}  // namespace ekcore

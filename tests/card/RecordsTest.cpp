// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RecordFields.h"

using namespace cardtest;

namespace {

// The records live as static globals in the library; they must be usable as such.
FileD001Record staticD001;
FileD011Record staticD011;
FileD021Record staticD021;
FileD031Record staticD031;

// N is deduced from the table passed in, so the loop covers the whole table without a separate
// count. Length and text pointer are checked apart, because an empty string that still held a
// block would pass the length check alone.
template <class Record, size_t N>
void expectTextsAbsent(const Record& record, const TextFieldOf<Record> (&fields)[N],
                       const std::string& when) {
  for (const auto& field : fields) {
    const String& value = record.*field.member;
    EXPECT_EQ(value.length(), 0) << field.name << " " << when;
    EXPECT_EQ(value.text(), nullptr) << field.name << " holds a block " << when;
  }
}

// D001 is checked through three tables, since absence looks different for each type: a text has
// length 0 and no block, a date satisfies isReset, and a byte holds a marker value.
void expectD001Absent(const FileD001Record& record, const std::string& when) {
  expectTextsAbsent(record, kD001TextFields, when);
  for (const auto& field : kD001DateFields) {
    EXPECT_TRUE(isReset(record.*field.member)) << field.name << " " << when;
  }
  for (const auto& field : kD001ByteFields) {
    // 0xFF marks an absent byte, so 0 counts as a value that is present.
    EXPECT_EQ(record.*field.member, 0xFF) << field.name << " " << when;
  }
}

template <class Record, size_t N>
void fillTexts(Record& record, const TextFieldOf<Record> (&fields)[N]) {
  // Each text receives its own field name, a non-empty value that differs from field to field, so
  // a later reset has something to clear in each of them.
  for (const auto& field : fields) (record.*field.member).assign(field.name);
}

// Addresses of members rise in declaration order.
template <class Record, size_t N>
void expectDeclarationOrder(const Record& record, const TextFieldOf<Record> (&fields)[N]) {
  // Starting at 1 gives each field a predecessor. Comparing neighbours is enough, because rising
  // pairs make the whole sequence rise.
  for (size_t i = 1; i < N; ++i) {
    EXPECT_LT(static_cast<const void*>(&(record.*fields[i - 1].member)),
              static_cast<const void*>(&(record.*fields[i].member)))
        << fields[i - 1].name << " must come before " << fields[i].name;
  }
}

// The tests here only read the static records and do their filling and resetting on local ones, so
// this check does not depend on the order in which tests run.
TEST(Records, StaticInstancesStartAbsent) {
  expectD001Absent(staticD001, "after static construction");
  expectTextsAbsent(staticD011, kD011TextFields, "after static construction");
  expectTextsAbsent(staticD021, kD021TextFields, "after static construction");
  expectTextsAbsent(staticD031, kD031TextFields, "after static construction");
}

TEST(Records, ResetReturnsEveryFieldToAbsent) {
  FileD001Record d001;
  fillTexts(d001, kD001TextFields);
  // A failed parse ends the test here. Otherwise the date might never have been set, and finding
  // it absent after reset would prove nothing.
  for (const auto& field : kD001DateFields) ASSERT_TRUE((d001.*field.member).parse("20090131", 99));
  // 1 differs from the absent marker 0xFF, so a reset that skipped a byte field would show up.
  for (const auto& field : kD001ByteFields) d001.*field.member = 1;
  d001.reset();
  expectD001Absent(d001, "after reset");

  FileD011Record d011;
  fillTexts(d011, kD011TextFields);
  d011.reset();
  expectTextsAbsent(d011, kD011TextFields, "after reset");

  FileD021Record d021;
  fillTexts(d021, kD021TextFields);
  d021.reset();
  expectTextsAbsent(d021, kD021TextFields, "after reset");

  FileD031Record d031;
  fillTexts(d031, kD031TextFields);
  d031.reset();
  expectTextsAbsent(d031, kD031TextFields, "after reset");
}

// Nothing is filled in before these resets, so reset must cope with texts that hold no block, and
// with running twice in a row.
TEST(Records, ResetOfAnEmptyRecordChangesNothing) {
  FileD001Record d001;
  d001.reset();
  d001.reset();
  expectD001Absent(d001, "after a second reset");
  FileD011Record d011;
  d011.reset();
  expectTextsAbsent(d011, kD011TextFields, "after reset");
}

TEST(Records, FieldsAreDeclaredInTheirOrder) {
  expectDeclarationOrder(staticD011, kD011TextFields);
  expectDeclarationOrder(staticD021, kD021TextFields);
  expectDeclarationOrder(staticD031, kD031TextFields);

  // D001 mixes three field types; its order is checked by name across them.
  const std::vector<std::string> order = {
      "element80", "element9F33", "element9F34", "element9F35", "element9F36", "element9F37",
      "element9F38", "registrationNumber", "firstRegistrationDate", "holderSurname",
      "holderOtherNames", "holderAddress", "ownershipStatement", "make", "vehicleType",
      "commercialDescription", "vehicleIdentificationNumber", "maximumLadenMass",
      "massInService", "validUntilDate", "registrationDate", "typeApprovalNumber",
      "engineCapacity", "maximumNetPower", "fuelType", "powerWeightRatio", "numberOfSeats",
      "numberOfStandingPlaces"};
  // Looks a name up in the three tables in turn and returns the member's address inside
  // staticD001, or null for an unknown name. Returning const void* gives String, date and byte
  // members one comparable type.
  auto addressOf = [](const std::string& name) -> const void* {
    for (const auto& f : kD001TextFields)
      if (name == f.name) return &(staticD001.*f.member);
    for (const auto& f : kD001DateFields)
      if (name == f.name) return &(staticD001.*f.member);
    for (const auto& f : kD001ByteFields)
      if (name == f.name) return &(staticD001.*f.member);
    return nullptr;
  };
  // Ties the list to the tables: a field added to a table but not to the 28 names above stops the
  // test here instead of escaping the order check.
  ASSERT_EQ(order.size(), std::size(kD001TextFields) + std::size(kD001DateFields) +
                              std::size(kD001ByteFields));
  for (size_t i = 1; i < order.size(); ++i) {
    ASSERT_NE(addressOf(order[i]), nullptr) << order[i];
    EXPECT_LT(addressOf(order[i - 1]), addressOf(order[i]))
        << order[i - 1] << " must come before " << order[i];
  }
}

}  // namespace

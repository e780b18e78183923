// SPDX-License-Identifier: Apache-2.0
#pragma once

// Parses a file content into a fresh record and compares every field with what a case expects:
// the fields a case names hold the given values, every other field is absent.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "CardBytes.h"
#include "RecordFields.h"

namespace cardtest {

// Field name -> expected value: hex bytes for texts and single bytes, "dd.mm.yyyy" (as
// formatDate writes it) for dates.
using Expected = std::map<std::string, std::string>;

template <class Record>
bool parseInto(Record& record, const ByteVector& content) {
  Bytes bytes = toBytes(content);
  const bool accepted = record.parse(bytes);
  EXPECT_EQ(toVector(bytes), content) << "parse changed the bytes it walked";
  if (accepted) {
    EXPECT_EQ(bytes.remaining(), 0) << "accepted without consuming everything";
  }
  return accepted;
}

template <class Record, size_t N>
void expectTexts(const Record& record, const TextFieldOf<Record> (&fields)[N],
                 const Expected& want, std::set<std::string>& seen, const std::string& ctx) {
  for (const auto& field : fields) {
    const auto it = want.find(field.name);
    const ByteVector expected = it == want.end() ? ByteVector{} : hex(it->second);
    if (it != want.end()) seen.insert(field.name);
    EXPECT_EQ(toHex(toVector(record.*field.member)), toHex(expected)) << ctx << ": " << field.name;
  }
}

inline void expectAllNamed(const Expected& want, const std::set<std::string>& seen,
                           const std::string& ctx) {
  for (const auto& entry : want) {
    EXPECT_TRUE(seen.count(entry.first)) << ctx << ": no field named " << entry.first;
  }
}

inline void expectFields(const FileD001Record& record, const Expected& want,
                         const std::string& ctx) {
  std::set<std::string> seen;
  expectTexts(record, kD001TextFields, want, seen, ctx);
  for (const auto& field : kD001DateFields) {
    const Time& date = record.*field.member;
    const auto it = want.find(field.name);
    if (it == want.end()) {
      EXPECT_TRUE(isReset(date)) << ctx << ": " << field.name << " should be absent";
      continue;
    }
    seen.insert(field.name);
    const String text = date.formatDate();
    EXPECT_EQ(std::string(text.text(), static_cast<size_t>(text.length())), it->second)
        << ctx << ": " << field.name;
  }
  for (const auto& field : kD001ByteFields) {
    const auto it = want.find(field.name);
    const int expected = it == want.end() ? 0xFF : hex(it->second).at(0);
    if (it != want.end()) seen.insert(field.name);
    EXPECT_EQ(record.*field.member, expected) << ctx << ": " << field.name;
  }
  expectAllNamed(want, seen, ctx);
}

template <class Record, size_t N>
void expectFieldsOf(const Record& record, const TextFieldOf<Record> (&fields)[N],
                    const Expected& want, const std::string& ctx) {
  std::set<std::string> seen;
  expectTexts(record, fields, want, seen, ctx);
  expectAllNamed(want, seen, ctx);
}

inline void expectFields(const FileD011Record& r, const Expected& want, const std::string& ctx) {
  expectFieldsOf(r, kD011TextFields, want, ctx);
}
inline void expectFields(const FileD021Record& r, const Expected& want, const std::string& ctx) {
  expectFieldsOf(r, kD021TextFields, want, ctx);
}
inline void expectFields(const FileD031Record& r, const Expected& want, const std::string& ctx) {
  expectFieldsOf(r, kD031TextFields, want, ctx);
}

// One content and its outcome: accepted with exactly these fields, or rejected.
struct ParseCase {
  const char* name;
  ByteVector content;
  bool accepted;
  Expected fields;  // also checked after a rejection: what was written before it stays
};

template <class Record>
void runCases(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    Record record;
    EXPECT_EQ(parseInto(record, c.content), c.accepted) << c.name << ": " << toHex(c.content);
    expectFields(record, c.fields, c.name);
  }
}

}  // namespace cardtest

// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/String.h"
#include "base/Time.h"

namespace {

// Checks how Time reads date texts into its public fields and writes them back day first. parse
// takes a text and a mode that limits the accepted forms; tests that are not about the mode pass
// 99, which lets through each form they use. expectValue compares the fields and the formatted
// text with an Expected, so a parsed value is checked in both shapes. The later tests cover what
// parse and reset leave behind in an object that is used again.
constexpr int32_t kEveryForm = 99;

// The tables fill this by position, so the order of members matters. zoneOffset counts signed
// minutes: +0130 is 90, and -2359 is -(23 * 60 + 59) = -1439.
struct Expected {
  int year, month, day, hour, minute, second, zoneOffset;
  // The year 12 from "120131..." is stored as 12, with no century added. This flag then makes the
  // text "31-01-12" instead of "31.01.0012".
  bool fourDigitYear;
  const char* formatted;
};

std::string formatted(const Time& t) {
  // Held in a local because text() points into the String's block, which has to live until the
  // result is built.
  String text = t.formatDate();
  return text.text() ? text.text() : "<empty>";
}

void expectValue(const Time& t, const Expected& e, const std::string& label) {
  EXPECT_EQ(t.year, e.year) << label;
  EXPECT_EQ(t.month, e.month) << label;
  EXPECT_EQ(t.day, e.day) << label;
  EXPECT_EQ(t.hour, e.hour) << label;
  EXPECT_EQ(t.minute, e.minute) << label;
  EXPECT_EQ(t.second, e.second) << label;
  EXPECT_EQ(t.zoneOffset, e.zoneOffset) << label;
  EXPECT_EQ(t.fourDigitYear, e.fourDigitYear) << label;
  EXPECT_EQ(formatted(t), e.formatted) << label;
}

// Both forms of formatDate give the same text, as "%02d.%02d.%04d" or "%02d-%02d-%02d" would,
// also for component values no card date yields; the room is enough for the widest.
TEST(TimeTest, FormatsDayFirstWithZerosInFrontIntoItsOwnRoom) {
  struct Case {
    int day, month, year;
    bool fourDigitYear;
    const char* text;
  };
  // The widths are minimums: 987 is filled up to 0987 in the four-digit form, while 123 keeps its
  // three digits in the two-digit form.
  const Case cases[] = {
      {31, 1, 2012, true, "31.01.2012"}, {0, 0, 0, true, "00.00.0000"},
      {5, 9, 7, false, "05-09-07"},      {31, 12, 99, false, "31-12-99"},
      {1, 2, 987, true, "01.02.0987"},   {10, 11, 123, false, "10-11-123"},
      {255, 255, 65535, true, "255.255.65535"},
  };
  for (const Case& c : cases) {
    Time t(false);
    // Setting the fields directly reaches values that parse refuses, such as month 0. The largest
    // ones, 255 and 65535, are the limits of the field types.
    t.day = static_cast<uint8_t>(c.day);
    t.month = static_cast<uint8_t>(c.month);
    t.year = static_cast<uint16_t>(c.year);
    t.fourDigitYear = c.fourDigitYear;
    char text[Time::kDateTextRoom];
    // A leftover zero in the array could hide a missing terminator; with x everywhere the
    // terminator must come from formatDate.
    std::memset(text, 'x', sizeof text);
    // The result leaves out the terminator: the widest row returns 13 and needs 14 bytes of room.
    EXPECT_EQ(t.formatDate(text), static_cast<int32_t>(std::strlen(c.text))) << c.text;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(formatted(t), c.text);
  }
}

TEST(TimeTest, ParsesEveryTextForm) {
  struct Case {
    const char* text;
    Expected value;
  };
  // Length alone does not settle the form. "1201311020+0130" and "20120131102030Z" both have 15
  // characters, and the sign at index 10 marks the first as a two-digit year with a zone. The ISO
  // date with clock and the four-digit form with zone both have 19. The year limit of 2999 holds
  // for the plain digit form only, so "3000-01-01" passes.
  const std::vector<Case> cases = {
      {"20120131", {2012, 1, 31, 0, 0, 0, 0, true, "31.01.2012"}},
      {"00000101", {0, 1, 1, 0, 0, 0, 0, true, "01.01.0000"}},
      {"29991231", {2999, 12, 31, 0, 0, 0, 0, true, "31.12.2999"}},
      {"20120231", {2012, 2, 31, 0, 0, 0, 0, true, "31.02.2012"}},  // no calendar check
      {"2012-01-31", {2012, 1, 31, 0, 0, 0, 0, true, "31.01.2012"}},
      {"3000-01-01", {3000, 1, 1, 0, 0, 0, 0, true, "01.01.3000"}},
      {"9999-12-31", {9999, 12, 31, 0, 0, 0, 0, true, "31.12.9999"}},
      {"2012- 1-+5", {2012, 1, 5, 0, 0, 0, 0, true, "05.01.2012"}},  // no digit test there
      {"2012-01-31 10:20:30", {2012, 1, 31, 10, 20, 30, 0, true, "31.01.2012"}},
      {"2012-01-31 23:59:59", {2012, 1, 31, 23, 59, 59, 0, true, "31.01.2012"}},
      {"1201311020Z", {12, 1, 31, 10, 20, 0, 0, false, "31-01-12"}},
      {"0501010000Z", {5, 1, 1, 0, 0, 0, 0, false, "01-01-05"}},
      {"120131102030Z", {12, 1, 31, 10, 20, 30, 0, false, "31-01-12"}},
      {"1201311020+5Z", {12, 1, 31, 10, 20, 5, 0, false, "31-01-12"}},  // seconds: no digit test
      {"1201311020+0130", {12, 1, 31, 10, 20, 0, 90, false, "31-01-12"}},
      {"1201311020-0130", {12, 1, 31, 10, 20, 0, -90, false, "31-01-12"}},
      {"1201311020-2359", {12, 1, 31, 10, 20, 0, -1439, false, "31-01-12"}},
      {"20120131102030Z", {2012, 1, 31, 10, 20, 30, 0, true, "31.01.2012"}},
      {"120131102030+0100", {12, 1, 31, 10, 20, 30, 60, false, "31-01-12"}},
      {"20120131102030+0100", {2012, 1, 31, 10, 20, 30, 60, true, "31.01.2012"}},
      {"20120131102030-0045", {2012, 1, 31, 10, 20, 30, -45, true, "31.01.2012"}},
  };
  for (const Case& c : cases) {
    Time t(false);
    EXPECT_TRUE(t.parse(c.text, kEveryForm)) << c.text;
    expectValue(t, c.value, c.text);
  }
}

TEST(TimeTest, RejectsFailedChecksAndUnknownLengths) {
  // Several rows sit right beside an accepted value, such as day 32 beside 31, hour 24 beside 23
  // and zone +2400 beside -2359, so a limit moved by one shows up.
  const char* const rejected[] = {
      "",                     // unknown lengths
      "2012013",
      "201201311",
      "201201311020",
      "20121301",             // month 13
      "20120001",             // month 0
      "20120100",             // day 0
      "20120132",             // day 32
      "30000101",             // year above 2999 in the digit form
      "2012013a",             // not a digit
      " 2120131",
      "2012/01/31",           // ISO separators
      "2012-01-3",
      "201a-01-31",
      "2012-13-31",
      "2012-01-32",
      "2012-01-31T10:20:30",
      "2012-01-31 10-20:30",
      "2012-01-31 24:00:00",
      "2012-01-31 10:60:00",
      "2012-01-31 10:20:60",
      "1201311020X",          // missing Z
      "1201312420Z",          // hour 24
      "2012013110203",        // two-digit form with hour 31
      "1201311060Z",          // minute 60
      "12013110 0Z",          // clock digits are tested
      "120131102060Z",        // seconds 60
      "120131102030X",
      "1201311020*0130",      // 15 characters without a sign: taken as four-digit form
      "1201311020+2400",      // zone hours
      "1201311020+0060",      // zone minutes
      "20120131102030X",
      "20120131102060Z",
      "120131102030*0100",
      "120131102030+0160",
      "20120131102030*0100",
      "20120131102030+2500",
  };
  for (const char* text : rejected) {
    Time t(false);
    // The mode admits these forms in the test above, so a refusal comes from the text itself.
    EXPECT_FALSE(t.parse(text, kEveryForm)) << '"' << text << '"';
  }
  Time t(false);
  EXPECT_FALSE(t.parse(nullptr, kEveryForm));
}

TEST(TimeTest, ModeRestrictsTheForms) {
  struct Case {
    const char* text;
    int32_t mode;
    bool accepted;
  };
  // The rows show 1 admitting times with a two-digit year, 2 those with four digits, 3 the
  // eight-digit date, 4 the ISO date and 5 the ISO date with clock. A mode is not tied to one
  // form: 3 admits "1201311020Z" as well.
  const Case cases[] = {
      {"20120131", 3, true},           {"20120131", 4, false},
      {"20120131", 1, false},          {"2012-01-31", 4, true},
      {"2012-01-31", 3, false},        {"2012-01-31 10:20:30", 5, true},
      {"2012-01-31 10:20:30", 4, false}, {"1201311020Z", 1, true},
      {"1201311020Z", 3, true},        {"1201311020Z", 2, false},
      {"120131102030Z", 2, false},     {"1201311020+0130", 2, false},
      {"1201311020+0130", 1, true},    {"120131102030+0100", 2, false},
      {"20120131102030Z", 1, false},   {"20120131102030Z", 2, true},
      {"20120131102030Z", 0, true},    {"20120131102030+0100", 1, false},
      {"20120131102030+0100", 2, true},
  };
  for (const Case& c : cases) {
    Time t(false);
    EXPECT_EQ(t.parse(c.text, c.mode), c.accepted) << c.text << " mode " << c.mode;
  }
}

TEST(TimeTest, ParseStartsFromTheResetValue) {
  Time t(false);
  // Fatal on failure, because the next step needs a clock, a zone of -90 and a cleared
  // fourDigitYear left in t.
  ASSERT_TRUE(t.parse("1201311020-0130", kEveryForm));
  // Eight digits carry a date only, so the old clock and zone disappear only if parse resets the
  // object first.
  EXPECT_TRUE(t.parse("20120131", kEveryForm));
  expectValue(t, {2012, 1, 31, 0, 0, 0, 0, true, "31.01.2012"}, "after a time with zone");
  EXPECT_FALSE(t.parse("bad", kEveryForm));
  // A failed parse does not keep the earlier date; callers must not rely on the old value after
  // false.
  expectValue(t, {0, 0, 0, 0, 0, 0, 0, true, "00.00.0000"}, "after a failed parse");
}

TEST(TimeTest, ResetAndNow) {
  Time reset(false);
  expectValue(reset, {0, 0, 0, 0, 0, 0, 0, true, "00.00.0000"}, "reset");

  Time now(true);
  // The value comes from the running clock, so only ranges can be checked. These bounds still rule
  // out a year counted from 1900 or one without its century.
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.year, 2200);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 59);
  EXPECT_EQ(now.zoneOffset, 0);
  EXPECT_TRUE(now.fourDigitYear);
  now.reset();
  expectValue(now, {0, 0, 0, 0, 0, 0, 0, true, "00.00.0000"}, "now, then reset");
}

}  // namespace

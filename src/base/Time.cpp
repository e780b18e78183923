// SPDX-License-Identifier: Apache-2.0
#include "base/Time.h"

#include <cstdlib>
#include <cstring>

#include "platform/LocalTime.h"

namespace {

// Modes of parse. Every mode but 2 admits the two-digit-year forms of UTCTime and every mode but 1
// the four-digit-year forms of GeneralizedTime; the plain date, the ISO date and the ISO date with
// time of day need their own mode (3, 4, 5) or kEveryForm.
constexpr int32_t kUtcTimeOnly = 1;
constexpr int32_t kGeneralizedTimeOnly = 2;
constexpr int32_t kDigitsDateOnly = 3;
constexpr int32_t kIsoDateOnly = 4;
constexpr int32_t kIsoDateTimeOnly = 5;
constexpr int32_t kEveryForm = 99;

// Stops at the first non-digit, and a terminating zero counts as one, so a text shorter than count
// is refused without reading past its end.
bool allDigits(const char* text, int count) {
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The decimal value of a component of 2 or 4 characters: leading blanks and a sign are accepted,
// conversion stops at the first character that is not a digit.
long component(const char* text, int count) {
  // Zero-filled and one byte longer than the longest component, so strtol finds a terminator even
  // after four copied characters.
  char scratch[5] = {};
  std::memcpy(scratch, text, count);
  return std::strtol(scratch, nullptr, 10);
}

bool inRange(long value, long low, long high) { return value >= low && value <= high; }

bool isSign(char c) { return c == '+' || c == '-'; }

// Writes value in decimal with at least width digits, zeros in front, as "%0*u" would; returns
// the end. A component has at most five digits.
char* appendPadded(char* out, unsigned value, int width) {
  // Digits are collected lowest first, padded, then written out backwards: 7 at width 2 is stored
  // as '7', '0' and comes out as "07". The do loop gives value 0 its one digit. No terminator is
  // written; the caller adds it.
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < width) digits[count++] = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

}  // namespace

Time::Time(bool now) {
  if (now) {
    setNow();
  } else {
    reset();
  }
}

void Time::reset() {
  year = 0;
  month = day = hour = minute = second = 0;
  zoneOffset = 0;
  fourDigitYear = true;
}

void Time::setNow() {
  platform::LocalTime now = platform::localTime();
  year = now.year;
  month = now.month;
  day = now.day;
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  // The clock fields hold local time; its distance from UTC is not recorded here.
  zoneOffset = 0;
  fourDigitYear = true;
}

// Fields are stored as each component passes its check, so a false result can leave the earlier
// ones set: "20231301" fails on month 13 with year already 2023. A form that mode excludes fails
// before anything is stored, leaving the reset values.
bool Time::parse(const char* text, int32_t mode) {
  reset();
  if (text == nullptr) return false;
  const bool twoDigitYearForms = mode != kGeneralizedTimeOnly;
  const bool fourDigitYearForms = mode != kUtcTimeOnly;
  switch (std::strlen(text)) {
    case 8:  // YYYYMMDD
      return (mode == kDigitsDateOnly || mode == kEveryForm) && parseDigitsDate(text, true);
    case 10:  // YYYY-MM-DD
      return (mode == kIsoDateOnly || mode == kEveryForm) && parseIsoDate(text, true);
    case 11:  // YYMMDDhhmmZ
      return twoDigitYearForms && parseDigitsDateTime(text, false) && text[10] == 'Z';
    case 13:  // YYMMDDhhmmssZ
      return twoDigitYearForms && parseDigitsDateTime(text, false) && parseSeconds(text + 10) &&
             text[12] == 'Z';
    case 15:
      // Two forms share this length. Index 10 holds the sign in the short-year form but a minute
      // digit in the long-year one.
      if (isSign(text[10])) {  // YYMMDDhhmm+hhmm
        return twoDigitYearForms && parseDigitsDateTime(text, false) && parseZone(text + 10);
      }
      // YYYYMMDDhhmmssZ
      return fourDigitYearForms && parseDigitsDateTime(text, true) && parseSeconds(text + 12) &&
             text[14] == 'Z';
    case 17:  // YYMMDDhhmmss+hhmm
      return twoDigitYearForms && parseDigitsDateTime(text, false) && parseSeconds(text + 10) &&
             parseZone(text + 12);
    case 19:
      // Index 4 is the first month digit in the undashed form, so a dash there settles which form
      // it is.
      if (text[4] == '-') {  // YYYY-MM-DD hh:mm:ss
        return (mode == kIsoDateTimeOnly || mode == kEveryForm) && parseIsoDate(text, false);
      }
      // YYYYMMDDhhmmss+hhmm
      return fourDigitYearForms && parseDigitsDateTime(text, true) && parseSeconds(text + 12) &&
             parseZone(text + 14);
    default:
      return false;
  }
}

bool Time::parseDigitsDate(const char* text, bool four) {
  const int yearSize = four ? 4 : 2;
  // Must precede the conversions, because component alone would let blanks and signs through.
  if (!allDigits(text, yearSize + 4)) return false;
  long value = component(text, yearSize);
  if (!inRange(value, 0, 2999)) return false;
  // A two-digit year is stored as written, with no century added: "230115" gives year 23 and
  // fourDigitYear false.
  year = static_cast<uint16_t>(value);
  fourDigitYear = four;
  value = component(text + yearSize, 2);
  if (!inRange(value, 1, 12)) return false;
  month = static_cast<uint8_t>(value);
  value = component(text + yearSize + 2, 2);
  if (!inRange(value, 1, 31)) return false;
  day = static_cast<uint8_t>(value);
  return true;
}

bool Time::parseDigitsDateTime(const char* text, bool four) {
  if (!parseDigitsDate(text, four)) return false;
  // The time of day starts right after the date, which takes 8 or 6 characters.
  const char* clock = text + (four ? 8 : 6);
  if (!allDigits(clock, 4)) return false;
  long value = component(clock, 2);
  if (!inRange(value, 0, 23)) return false;
  hour = static_cast<uint8_t>(value);
  value = component(clock + 2, 2);
  if (!inRange(value, 0, 59)) return false;
  minute = static_cast<uint8_t>(value);
  return true;
}

bool Time::parseIsoDate(const char* text, bool dateOnly) {
  if (text[4] != '-' || text[7] != '-' || !allDigits(text, 4)) return false;
  year = static_cast<uint16_t>(component(text, 4));
  fourDigitYear = true;
  long value = component(text + 5, 2);
  if (!inRange(value, 1, 12)) return false;
  month = static_cast<uint8_t>(value);
  value = component(text + 8, 2);
  if (!inRange(value, 1, 31)) return false;
  day = static_cast<uint8_t>(value);
  // A date-only text has 10 characters, so the time positions checked below lie beyond its end.
  if (dateOnly) return true;
  if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  value = component(text + 11, 2);
  if (!inRange(value, 0, 23)) return false;
  hour = static_cast<uint8_t>(value);
  value = component(text + 14, 2);
  if (!inRange(value, 0, 59)) return false;
  minute = static_cast<uint8_t>(value);
  return parseSeconds(text + 17);
}

bool Time::parseSeconds(const char* text) {
  long value = component(text, 2);
  // A leap second written as 60 is refused.
  if (!inRange(value, 0, 59)) return false;
  second = static_cast<uint8_t>(value);
  return true;
}

bool Time::parseZone(const char* zone) {
  if (!isSign(zone[0])) return false;
  long hours = component(zone + 1, 2);
  long minutes = component(zone + 3, 2);
  if (!inRange(hours, 0, 23) || !inRange(minutes, 0, 59)) return false;
  long offset = hours * 60 + minutes;
  // "+0130" gives 90 and "-0130" gives -90; the extreme, 23:59, is 1439 minutes and fits 16 bits.
  // The clock fields stay as written and are not shifted to UTC.
  zoneOffset = static_cast<int16_t>(zone[0] == '-' ? -offset : offset);
  return true;
}

String Time::formatDate() const {
  char text[kDateTextRoom];
  formatDate(text);
  // String can be neither copied nor moved, so it has to be built directly in the return
  // statement.
  return String(text, -1);
}

int32_t Time::formatDate(char (&text)[kDateTextRoom]) const {
  const char separator = fourDigitYear ? '.' : '-';
  // The fields are public and widths are only minimums, so the worst case is 3 + 1 + 3 + 1 + 5
  // characters plus the zero: 14 of the 16 bytes.
  char* end = text;
  end = appendPadded(end, day, 2);
  *end++ = separator;
  end = appendPadded(end, month, 2);
  *end++ = separator;
  end = appendPadded(end, year, fourDigitYear ? 4 : 2);
  *end = '\0';
  return static_cast<int32_t>(end - text);
}

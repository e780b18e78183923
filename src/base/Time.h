// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/String.h"

// A date from the card's date texts, formatted day first.
class Time {
 public:
  // now: the current local time; otherwise the reset value.
  explicit Time(bool now);
  virtual ~Time() = default;

  void reset();
  void setNow();
  // Recognises the text by its length; mode 99 admits every form. Never throws.
  bool parse(const char* text, int32_t mode);
  // Room formatDate needs for any value, terminating zero included.
  static constexpr int32_t kDateTextRoom = 16;

  // "dd.mm.yyyy" for four-digit years, otherwise "dd-mm-yy".
  String formatDate() const;
  // The same text into text, zero-terminated, without touching the heap; returns its length.
  int32_t formatDate(char (&text)[kDateTextRoom]) const;

  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  int16_t zoneOffset = 0;  // minutes east of UTC
  bool fourDigitYear = true;

 private:
  bool parseDigitsDate(const char* text, bool four);
  bool parseDigitsDateTime(const char* text, bool four);
  bool parseIsoDate(const char* text, bool dateOnly);
  bool parseSeconds(const char* text);
  bool parseZone(const char* zone);
};

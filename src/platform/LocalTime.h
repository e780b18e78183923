// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace platform {

// The wall-clock time of the machine's time zone.
struct LocalTime {
  uint16_t year;
  uint8_t month;  // 1 ... 12
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

LocalTime localTime();

}  // namespace platform

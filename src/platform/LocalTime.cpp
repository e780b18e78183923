// SPDX-License-Identifier: Apache-2.0
#include "platform/LocalTime.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <ctime>
#endif

namespace platform {

#if defined(_WIN32)

// Reads the machine's local clock into a LocalTime, through GetLocalTime on Windows and through
// time and localtime_r elsewhere. The casts lose nothing, as month to second fit in a byte.
LocalTime localTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear,
                   static_cast<uint8_t>(now.wMonth),
                   static_cast<uint8_t>(now.wDay),
                   static_cast<uint8_t>(now.wHour),
                   static_cast<uint8_t>(now.wMinute),
                   static_cast<uint8_t>(now.wSecond)};
}

#else

LocalTime localTime() {
  std::time_t seconds = std::time(nullptr);
  std::tm fields{};
  // Fills the caller's own struct, whereas localtime would return a static buffer shared between
  // threads.
  localtime_r(&seconds, &fields);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return LocalTime{static_cast<uint16_t>(fields.tm_year + 1900),
                   static_cast<uint8_t>(fields.tm_mon + 1),
                   static_cast<uint8_t>(fields.tm_mday),
                   static_cast<uint8_t>(fields.tm_hour),
                   static_cast<uint8_t>(fields.tm_min),
                   // A leap second reads as 60; the date class keeps seconds to 0 ... 59.
                   static_cast<uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec)};
}

#endif

}  // namespace platform

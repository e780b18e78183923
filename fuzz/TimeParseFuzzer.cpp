// SPDX-License-Identifier: Apache-2.0
// The first byte chooses the mode, the rest is the date text (up to its first zero byte), in a
// block of exactly its size so that any read past the terminating zero is caught.

#include <cstring>
#include <memory>

#include "FuzzInput.h"
#include "base/Time.h"

namespace {

// 99 is what the card layer passes; the others restrict the forms, or mean nothing special.
constexpr int32_t kModes[] = {99, 0, 1, 2, 3, 4, 5, 6, -1, 100, 98, 0x7FFFFFFF};

bool inRange(long value, long low, long high) { return value >= low && value <= high; }

void checkParsed(const Time& time, int32_t mode) {
  fuzz::check(inRange(time.month, 1, 12) && inRange(time.day, 1, 31), "date out of range");
  fuzz::check(inRange(time.hour, 0, 23) && inRange(time.minute, 0, 59) &&
                  inRange(time.second, 0, 59),
              "time of day out of range");
  fuzz::check(inRange(time.zoneOffset, -(23 * 60 + 59), 23 * 60 + 59), "zone out of range");
  fuzz::check(time.year <= (time.fourDigitYear ? 9999 : 99), "year out of range");
  // Mode 1 admits only the two-digit-year forms, mode 2 only the four-digit-year ones.
  if (mode == 1) fuzz::check(!time.fourDigitYear, "mode 1 took a four-digit year");
  if (mode == 2) fuzz::check(time.fourDigitYear, "mode 2 took a two-digit year");
  const String text = time.formatDate();
  fuzz::check(text.length() == (time.fourDigitYear ? 10 : 8), "formatted date of odd length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const int32_t mode = kModes[input.byte() % (sizeof kModes / sizeof kModes[0])];
  const fuzz::ByteVector rest = input.rest();
  size_t length = 0;
  while (length < rest.size() && rest[length] != 0) ++length;
  std::unique_ptr<char[]> text(new char[length + 1]);
  if (length > 0) std::memcpy(text.get(), rest.data(), length);
  text[length] = '\0';

  Time time(false);
  if (time.parse(text.get(), mode)) checkParsed(time, mode);
  return 0;
}

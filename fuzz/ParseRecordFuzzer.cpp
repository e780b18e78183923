// SPDX-License-Identifier: Apache-2.0
// The input is the content of one registration file, handed to its record's parse as the card
// layer hands it over. Built once per record (EK_FUZZ_RECORD names the class).

#include <cstring>

#include "FuzzInput.h"
#include "GuardedBytes.h"
#include "card/RegistrationRecords.h"

#ifndef EK_FUZZ_RECORD
#error "EK_FUZZ_RECORD must name the record class"
#endif

namespace {

// Far beyond any registration file (whose size field has two bytes) and the default -max_len.
constexpr size_t kMaxContent = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxContent) return 0;
  fuzz::GuardedBytes content(data, size);
  EK_FUZZ_RECORD record;
  const bool parsed = record.parse(content.bytes());

  const Bytes& walked = content.bytes();
  fuzz::check(walked.length() == static_cast<int32_t>(size) &&
                  (size == 0 || std::memcmp(walked.data(), data, size) == 0),
              "parse changed the content it walked");
  fuzz::check(walked.position() >= 0 && walked.position() <= walked.length(),
              "read position outside the content");
  if (parsed) fuzz::check(walked.remaining() == 0, "parse succeeded before the end of the content");
  return 0;
}

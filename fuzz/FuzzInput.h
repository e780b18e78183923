// SPDX-License-Identifier: Apache-2.0
#pragma once

// Reads a fuzz input front to back. Reads past the end give zeros and empty runs, so that every
// input, however short, is a complete script.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

using ByteVector = std::vector<uint8_t>;

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ == size_; }
  size_t remaining() const { return size_ - offset_; }

  uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
  // Most significant byte first, as the card protocol writes its lengths.
  uint16_t u16() {
    const uint16_t high = byte();
    return static_cast<uint16_t>(high << 8 | byte());
  }
  // The next count bytes, or fewer at the end.
  ByteVector bytes(size_t count) {
    if (count > remaining()) count = remaining();
    ByteVector run(data_ + offset_, data_ + offset_ + count);
    offset_ += count;
    return run;
  }
  ByteVector rest() { return bytes(remaining()); }
  // Copies the next count bytes (or fewer at the end) to out, without a vector in between.
  size_t copyTo(uint8_t* out, size_t count) {
    if (count > remaining()) count = remaining();
    if (count > 0) std::memcpy(out, data_ + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// Aborts with a message: libFuzzer keeps the input that got here as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

}  // namespace fuzz

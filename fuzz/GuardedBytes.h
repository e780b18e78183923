// SPDX-License-Identifier: Apache-2.0
#pragma once

// A Bytes holding the fuzz input, with the spare room of its block behind the input poisoned, so
// that a read past the end plus the one zero byte that always follows is reported at once instead
// of reading the block's unused zeros.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>

#include "base/Bytes.h"

namespace fuzz {

class GuardedBytes {
 public:
  GuardedBytes(const uint8_t* data, size_t size) {
    bytes_.define(data, static_cast<int32_t>(size));
    spare_ = bytes_.data() + size + 1;
    spareSize_ = static_cast<size_t>(bytes_.capacity()) - size;
    ASAN_POISON_MEMORY_REGION(spare_, spareSize_);
  }
  ~GuardedBytes() { ASAN_UNPOISON_MEMORY_REGION(spare_, spareSize_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // Only reads may happen while the guard stands: a write that grows the block would move it.
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  byte* spare_ = nullptr;
  size_t spareSize_ = 0;
};

}  // namespace fuzz

// SPDX-License-Identifier: Apache-2.0
#pragma once

// Output room of an exact size without an allocation per use: the room is the tail of one
// block, and everything of the block before it is poisoned, so that ASan reports a write before
// the room as well as one past it (into the block's own redzone).

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzz {

class GuardedRoom {
 public:
  explicit GuardedRoom(size_t capacity) : block_(new uint8_t[capacity]), capacity_(capacity) {}
  GuardedRoom(const GuardedRoom&) = delete;
  GuardedRoom& operator=(const GuardedRoom&) = delete;

  // size bytes (at most the capacity) that may be written until the next take.
  uint8_t* take(size_t size) {
    if (size > capacity_) size = capacity_;
    ASAN_UNPOISON_MEMORY_REGION(block_.get(), capacity_);
    ASAN_POISON_MEMORY_REGION(block_.get(), capacity_ - size);
    return block_.get() + capacity_ - size;
  }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_;
};

}  // namespace fuzz

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A caller's structure with guard bytes before and after it, and every byte of it preset, so
// that a test sees both a write outside the structure and which parts of it were written.

#include <cstdint>
#include <cstring>

constexpr uint8_t kGuardByte = 0xA5;

template <typename T>
struct Guarded {
  uint8_t before[64];
  T value;
  uint8_t after[64];

  Guarded() { std::memset(static_cast<void*>(this), kGuardByte, sizeof *this); }

  bool guardsIntact() const { return preset(before, sizeof before) && preset(after, sizeof after); }
  static bool preset(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
      if (p[i] != kGuardByte) return false;
    return true;
  }
};

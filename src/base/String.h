// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/DataContainer.h"
#include "base/Types.h"

class Collectable {
 public:
  virtual ~Collectable() = default;
};

// Counted text, zero-terminated whenever it has storage. It may hold zero bytes before its end.
// Not copyable: owners keep their Strings in place.
class String : public Collectable, public DataContainer {
 public:
  String() noexcept = default;
  // count -1 takes the length of the NUL-terminated source; any other negative count is refused
  // with IllegalArgumentException, as append refuses it. Without memory the String stays empty
  // and nothing is thrown.
  explicit String(const char* source, int32_t count = -1);
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String() override;

  void define(const byte* data, int32_t count) override;
  int32_t length() const override { return length_; }
  byte* data() const override { return reinterpret_cast<byte*>(text_); }
  char* text() const { return text_; }
  // Size of the block including the terminating zero; 0 without a block.
  int32_t capacity() const { return capacity_; }

  // Releases the block.
  void clear();
  // count -1 takes the length of the NUL-terminated source. source must not point into this block.
  String& append(const char* source, int32_t count, bool dropTrailingZeros);
  // Card fields: trailing zero bytes are dropped.
  String& assign(const byte* data, int32_t count);
  String& assign(const char* source);

  // Offset of the first occurrence of needle, or -1; the search ends at the first zero byte.
  int32_t indexOf(const char* needle) const;
  bool startsWith(const char* prefix) const;

 private:
  void reserve(int64_t minimum);

  char* text_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;  // block size including the terminating zero
};

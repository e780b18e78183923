// SPDX-License-Identifier: Apache-2.0
#include "base/String.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/Exception.h"

namespace {

const char kAppend[] = "String::append";
const char kConstruct[] = "String::String(const char*, long)";

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Lengths of NUL-terminated texts are held as 32-bit counts.
int64_t textLength(const char* text) { return static_cast<int64_t>(std::strlen(text)); }

}  // namespace

String::String(const char* source, int32_t count) {
  if (source == nullptr) return;
  // As in append: only -1 may be negative. Clearing the sign bit instead would copy about 2 GiB.
  if (count < -1) throw IllegalArgumentException(kConstruct, 2, count);
  int64_t size = count == -1 ? textLength(source) : count;
  if (size >= kMaxInt32) return;  // no room for the terminating zero in a 32-bit capacity
  try {
    text_ = new char[size + 1];
  } catch (const std::bad_alloc&) {
    return;
  }
  std::memcpy(text_, source, size);
  text_[size] = '\0';
  length_ = static_cast<int32_t>(size);
  capacity_ = static_cast<int32_t>(size + 1);
}

String::~String() { delete[] text_; }

void String::define(const byte* data, int32_t count) {
  clear();
  append(reinterpret_cast<const char*>(data), count, true);
}

void String::clear() {
  delete[] text_;
  text_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

String& String::append(const char* source, int32_t count, bool dropTrailingZeros) {
  if (source == nullptr || count == 0) return *this;
  // Only -1 (a NUL-terminated source) may be negative; anything else would copy a wild size.
  if (count < -1) throw IllegalArgumentException(kAppend, 2, count);
  int64_t size = count == -1 ? textLength(source) : count;
  if (dropTrailingZeros) {
    while (size > 0 && source[size - 1] == '\0') --size;
  }
  if (size == 0) return *this;
  reserve(length_ + size + 1);
  std::memcpy(text_ + length_, source, size);
  length_ += static_cast<int32_t>(size);
  text_[length_] = '\0';
  return *this;
}

String& String::assign(const byte* data, int32_t count) {
  clear();
  return append(reinterpret_cast<const char*>(data), count, true);
}

String& String::assign(const char* source) {
  if (source == nullptr) {
    clear();
    return *this;
  }
  int64_t size = textLength(source);
  if (size > kMaxInt32) throw IllegalArgumentException(kAppend, 2, static_cast<int32_t>(kMaxInt32));
  return assign(reinterpret_cast<const byte*>(source), static_cast<int32_t>(size));
}

void String::reserve(int64_t minimum) {
  // Blocks come in steps of 256 bytes; the step must stay a 32-bit count.
  if (minimum >= kMaxInt32 - 255) {
    throw IllegalArgumentException(kAppend, 2,
                                   static_cast<int32_t>(minimum > kMaxInt32 ? kMaxInt32 : minimum));
  }
  int32_t step = (static_cast<int32_t>(minimum) & 0x7FFFFF00) + 256;
  if (step <= capacity_) return;
  char* block;
  try {
    block = new char[step]();
  } catch (const std::bad_alloc&) {
    throw NullPointerException();
  }
  if (text_ != nullptr && length_ != 0) std::memcpy(block, text_, length_);
  delete[] text_;
  text_ = block;
  capacity_ = step;
}

int32_t String::indexOf(const char* needle) const {
  if (needle == nullptr) return -1;
  // Without a block the String is the empty text.
  const char* haystack = text_ != nullptr ? text_ : "";
  const char* found = std::strstr(haystack, needle);
  return found != nullptr ? static_cast<int32_t>(found - haystack) : -1;
}

bool String::startsWith(const char* prefix) const {
  if (prefix == nullptr) return false;
  size_t size = std::strlen(prefix);
  if (size > static_cast<size_t>(length_)) return false;
  return size == 0 || std::memcmp(text_, prefix, size) == 0;
}

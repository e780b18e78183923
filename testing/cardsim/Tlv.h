// SPDX-License-Identifier: Apache-2.0
#pragma once

// A small BER-TLV writer and reader of the test doubles' own: tags of one or two bytes, definite
// lengths in the short form or 81 to 84. Kept apart from the library's coding on purpose.

#include <cstddef>
#include <cstdint>

#include "cardsim/SimulatedCard.h"

namespace cardsim::tlv {

// Number of bytes of the minimal length field for `length`.
size_t lengthFieldSize(size_t length);

void appendTag(ByteVector& out, uint16_t tag);
// Minimal definite form. Throws FormatError for lengths above 0xFFFFFFFF.
void appendLength(ByteVector& out, size_t length);
void appendObject(ByteVector& out, uint16_t tag, const ByteVector& value);

struct Object {
  uint16_t tag = 0;
  const uint8_t* value = nullptr;
  size_t length = 0;
  size_t headerSize = 0;  // tag and length bytes

  ByteVector valueBytes() const { return ByteVector(value, value + length); }
};

// Walks consecutive data objects of a byte range. Throws FormatError on a truncated tag, length
// or value, on a tag of three or more bytes and on the forms 80 and 85 to FF.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit Reader(const ByteVector& data) : Reader(data.data(), data.size()) {}

  bool atEnd() const { return offset_ == size_; }
  size_t offset() const { return offset_; }
  size_t remaining() const { return size_ - offset_; }
  Object next();

 private:
  uint8_t take();

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace cardsim::tlv

// SPDX-License-Identifier: Apache-2.0
#include "cardsim/Tlv.h"

#include <string>

#include "cardsim/FormatError.h"

namespace cardsim::tlv {

// Writes and reads BER-TLV objects. Writing appends tag, minimal length and value to the caller's
// vector. Reading moves a Reader's offset through a borrowed byte range, fetching tag and length
// bytes through take() so that truncation is noticed. The objects it returns point into that
// range, which must therefore outlive them.
size_t lengthFieldSize(size_t length) {
  if (length < 0x80) return 1;
  if (length <= 0xFF) return 2;
  if (length <= 0xFFFF) return 3;
  if (length <= 0xFFFFFF) return 4;
  return 5;
}

void appendTag(ByteVector& out, uint16_t tag) {
  if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag & 0xFF));
}

void appendLength(ByteVector& out, size_t length) {
  if (length > 0xFFFFFFFFu) throw FormatError("length " + std::to_string(length) + " does not fit four bytes");
  size_t size = lengthFieldSize(length);
  if (size > 1) out.push_back(static_cast<uint8_t>(0x80 + size - 1));
  // Most significant byte first: 300 has size 3 and becomes 82 01 2C. In the short form the loop
  // does not run.
  for (size_t i = size - 1; i > 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * (i - 1))));
  if (size == 1) out.push_back(static_cast<uint8_t>(length));
}

void appendObject(ByteVector& out, uint16_t tag, const ByteVector& value) {
  appendTag(out, tag);
  appendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

uint8_t Reader::take() {
  if (offset_ >= size_) throw FormatError("data object truncated at offset " + std::to_string(offset_));
  return data_[offset_++];
}

Object Reader::next() {
  size_t start = offset_;
  Object object;
  uint8_t first = take();
  object.tag = first;
  if ((first & 0x1F) == 0x1F) {
    uint8_t second = take();
    if (second & 0x80) throw FormatError("tag of more than two bytes at offset " + std::to_string(start));
    object.tag = static_cast<uint16_t>(first << 8 | second);
  }
  uint8_t lead = take();
  if (lead < 0x80) {
    object.length = lead;
  } else if (lead >= 0x81 && lead <= 0x84) {
    // The lead byte tells how many length bytes follow. Minimal coding is not demanded, so 81 05
    // reads as 5.
    for (int i = 0x80; i < lead; ++i) object.length = object.length << 8 | take();
  } else {
    throw FormatError("unsupported length form at offset " + std::to_string(offset_ - 1));
  }
  // Comparing with what remains, instead of adding to the offset, keeps a huge length from
  // wrapping around.
  if (object.length > remaining()) {
    throw FormatError("value of the data object at offset " + std::to_string(start) + " runs past the end");
  }
  object.value = data_ + offset_;
  object.headerSize = offset_ - start;
  offset_ += object.length;
  return object;
}

}  // namespace cardsim::tlv

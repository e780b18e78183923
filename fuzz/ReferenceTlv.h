// SPDX-License-Identifier: Apache-2.0
#pragma once

// The rules by which the library reads BER-TLV headers (tags of one or two bytes, lengths in the
// short form or 81 to 84), written out once more and independently, so that the harnesses can
// tell what a file's leading data objects re-encode to.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzInput.h"

namespace fuzz::reference {

struct Header {
  ByteVector tag;     // as it stands in the data
  uint32_t length = 0;
  size_t valueOffset = 0;  // of the first value byte
};

// The header at offset; nothing when it runs past the end or uses the forms 80 or 85 to FF.
inline std::optional<Header> header(const ByteVector& data, size_t offset) {
  Header found;
  if (offset >= data.size()) return std::nullopt;
  const uint8_t first = data[offset++];
  found.tag.push_back(first);
  if ((first & 0x1F) == 0x1F) {
    if (offset >= data.size()) return std::nullopt;
    found.tag.push_back(data[offset++]);
  }
  if (offset >= data.size()) return std::nullopt;
  const uint8_t form = data[offset++];
  size_t lengthBytes = 0;
  if (form < 0x80) {
    found.length = form;
  } else if (form >= 0x81 && form <= 0x84) {
    lengthBytes = form - 0x80u;
  } else {
    return std::nullopt;
  }
  if (data.size() - offset < lengthBytes) return std::nullopt;
  for (size_t i = 0; i < lengthBytes; ++i) found.length = found.length << 8 | data[offset++];
  found.valueOffset = offset;
  return found;
}

inline bool valueFits(const ByteVector& data, const Header& object) {
  return object.length <= data.size() - object.valueOffset;
}

inline void appendMinimalLength(ByteVector& out, uint32_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  size_t size = 1;
  while (size < 4 && (n >> (8 * size)) != 0) ++size;
  out.push_back(static_cast<uint8_t>(0x80 + size));
  for (size_t i = size; i-- > 0;) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

struct Delivery {
  bool ok = false;
  ByteVector content;
};

// The first two data objects with their lengths in shortest form.
inline Delivery twoObjects(const ByteVector& file) {
  Delivery result;
  size_t offset = 0;
  for (int object = 0; object < 2; ++object) {
    const std::optional<Header> found = header(file, offset);
    if (!found || !valueFits(file, *found)) return result;
    result.content.insert(result.content.end(), found->tag.begin(), found->tag.end());
    appendMinimalLength(result.content, found->length);
    const auto value = file.begin() + static_cast<std::ptrdiff_t>(found->valueOffset);
    result.content.insert(result.content.end(), value, value + found->length);
    offset = found->valueOffset + found->length;
  }
  result.ok = true;
  return result;
}

// The value of the first data object, which must be a SEQUENCE.
inline Delivery firstObjectValue(const ByteVector& file) {
  Delivery result;
  const std::optional<Header> found = header(file, 0);
  if (!found || found->tag != ByteVector{0x30} || !valueFits(file, *found)) return result;
  const auto value = file.begin() + static_cast<std::ptrdiff_t>(found->valueOffset);
  result.content.assign(value, value + found->length);
  result.ok = true;
  return result;
}

}  // namespace fuzz::reference

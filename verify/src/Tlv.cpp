// SPDX-License-Identifier: Apache-2.0
#include "Tlv.h"

namespace ekverify {
namespace {

// Reads and writes the outer tag and length of BER data. soleDataObject moves one offset through
// tag, length and value and accepts the input only if isPadding agrees to what is left. In the
// other direction, derObject writes a header before a value, and ecdsaSignatureDer uses it for two
// integers and the sequence around them.
constexpr size_t kMaxTagSize = 3;
constexpr size_t kMaxLengthBytes = 4;

}  // namespace

bool isPadding(ByteView bytes) {
  for (size_t i = 0; i < bytes.size; ++i) {
    // The first byte is compared with itself too, so a first byte other than 00 or FF fails at
    // once. Empty input never enters the loop and counts as padding.
    if (bytes.data[i] != bytes.data[0] || (bytes.data[0] != 0x00 && bytes.data[0] != 0xFF)) return false;
  }
  return true;
}

std::optional<DataObject> soleDataObject(ByteView bytes) {
  DataObject object;
  size_t offset = 0;
  if (bytes.size < 2) return std::nullopt;
  object.tag = bytes.data[offset++];
  if ((object.tag & 0x1F) == 0x1F) {  // further tag bytes follow while bit 8 is set
    do {
      // For 5F 37 the loop runs once: 37 has bit 8 clear, so the tag is 0x5F37 and tagSize 2. A
      // third tag byte that still has bit 8 set leads to a refusal here.
      if (offset >= bytes.size || offset >= kMaxTagSize) return std::nullopt;
      object.tag = object.tag << 8 | bytes.data[offset];
    } while (bytes.data[offset++] & 0x80);
  }
  object.tagSize = offset;
  if (offset >= bytes.size) return std::nullopt;
  size_t length = bytes.data[offset++];
  if (length > 0x80) {
    const size_t count = length & 0x7F;
    // Compared by subtraction, as offset never exceeds the size and a sum could overflow. Four
    // length bytes still fit a 32-bit size_t.
    if (count > kMaxLengthBytes || count > bytes.size - offset) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | bytes.data[offset++];
  } else if (length == 0x80) {
    return std::nullopt;  // indefinite length
  }
  if (length > bytes.size - offset) return std::nullopt;
  if (!isPadding(bytes.sub(offset + length, bytes.size - offset - length))) return std::nullopt;
  object.value = bytes.sub(offset, length);
  object.size = offset + length;
  return object;
}

Bytes derObject(uint8_t tag, ByteView value) {
  Bytes der{tag};
  if (value.size < 0x80) {
    der.push_back(static_cast<uint8_t>(value.size));
  } else {
    size_t count = 0;
    // Counts the bytes the length needs: 300 is 0x012C, so count is 2 and the header continues 82
    // 01 2C.
    for (size_t rest = value.size; rest != 0; rest >>= 8) ++count;
    der.push_back(static_cast<uint8_t>(0x80 | count));
    for (size_t i = count; i-- > 0;) der.push_back(static_cast<uint8_t>(value.size >> (8 * i)));
  }
  der.insert(der.end(), value.data, value.data + value.size);
  return der;
}

namespace {

// A non-negative INTEGER: no zero in front but the one that keeps the top bit clear.
Bytes unsignedInteger(ByteView number) {
  size_t start = 0;
  while (start < number.size && number.data[start] == 0) ++start;
  Bytes value;
  // The size test must come first, since start is past the end when all bytes are zero; that
  // number becomes a single 00. 8F becomes 00 8F, while 00 7F becomes 7F.
  if (start == number.size || (number.data[start] & 0x80)) value.push_back(0);
  value.insert(value.end(), number.data + start, number.data + number.size);
  return derObject(0x02, value);
}

}  // namespace

Bytes ecdsaSignatureDer(ByteView r, ByteView s) {
  // With r = 01 and s = 80 the parts are 02 01 01 and 02 02 00 80, and the result is 30 07
  // followed by both.
  Bytes integers = unsignedInteger(r);
  const Bytes second = unsignedInteger(s);
  integers.insert(integers.end(), second.begin(), second.end());
  return sequenceOf(integers);
}

}  // namespace ekverify

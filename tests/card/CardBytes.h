// SPDX-License-Identifier: Apache-2.0
#pragma once

// Building card file contents for the tests: hex texts, TLV objects with minimal lengths, and the
// frame (header template 78 holding 4F, then the data template) every registration file has.

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/String.h"

namespace cardtest {

using ByteVector = std::vector<uint8_t>;

// "81 02 41 42" -> {0x81, 0x02, 0x41, 0x42}; blanks are ignored.
inline ByteVector hex(const std::string& text) {
  ByteVector out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != ' ') throw std::invalid_argument("bad hex text: " + text);
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex text: " + text);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline ByteVector ascii(const std::string& text) { return ByteVector(text.begin(), text.end()); }

inline ByteVector operator+(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline ByteVector minimalLength(size_t n) {
  if (n < 0x80) return {static_cast<uint8_t>(n)};
  if (n < 0x100) return {0x81, static_cast<uint8_t>(n)};
  return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

inline ByteVector tlv(int tag, const ByteVector& value) {
  ByteVector out;
  if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  return out + minimalLength(value.size()) + value;
}

// The content of a registration file: header 78 { 4F <4 bytes> } and the data template.
inline ByteVector fileContent(int dataTemplate, const ByteVector& elements) {
  return tlv(0x78, tlv(0x4F, hex("A0 00 00 00"))) + tlv(dataTemplate, elements);
}

inline Bytes toBytes(const ByteVector& v) {
  Bytes b;
  b.insert(v.data(), static_cast<int32_t>(v.size()));
  return b;
}

inline ByteVector toVector(const DataContainer& c) {
  return c.length() == 0 ? ByteVector{} : ByteVector(c.data(), c.data() + c.length());
}

inline std::string toHex(const ByteVector& v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : v) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace cardtest

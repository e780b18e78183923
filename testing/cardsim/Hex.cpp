// SPDX-License-Identifier: Apache-2.0
#include "cardsim/Hex.h"

#include "cardsim/FormatError.h"

namespace cardsim {
namespace {

// Converts between hex text and bytes for the test doubles. Parsing reads the text pair by pair
// and skips blanks only between pairs, while writing looks up both halves of a byte in a digit
// table.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

ByteVector parseHex(std::string_view text) {
  ByteVector bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) throw FormatError("odd number of hex digits in \"" + std::string(text) + "\"");
    int high = digitValue(text[i]);
    int low = digitValue(text[i + 1]);
    // A blank inside a pair lands here as well: in "4F 7 " the blank is taken as the low digit,
    // while "4F 7" already failed above.
    if (high < 0 || low < 0) throw FormatError("not a hex byte at position " + std::to_string(i) + " of \"" + std::string(text) + "\"");
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

std::string toHex(const ByteVector& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#include "TextEncoding.h"

#include <cstdio>

namespace ekcore {
namespace {

bool inRange(uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; }

// Allowed range of the second byte for each lead byte; the later bytes are always 80..BF.
struct LeadRule {
  uint8_t leadLow, leadHigh;
  size_t length;
  uint8_t secondLow, secondHigh;
};

constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  // no overlong three-byte forms
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},  // no surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},  // no overlong four-byte forms
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // nothing above U+10FFFF
};

// Control characters, and the two separators that editors and line splitting (Python's
// str.splitlines) take as line breaks: a card text must not start a line of its own.
bool isEscaped(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029;
}

std::string unicodeEscape(uint32_t codePoint) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(codePoint));
  return buffer;
}

// Copies valid UTF-8, escaping control characters and line separators and, when asked, the
// backslash.
std::string escapeUtf8(std::string_view utf8, bool doubleBackslash) {
  std::string result;
  result.reserve(utf8.size() + 2);
  for (size_t position = 0; position < utf8.size();) {
    const Utf8Char c = decodeUtf8(utf8, position);
    if (c.length == 0) {
      result += "\xEF\xBF\xBD";  // U+FFFD: the output stays valid even if the caller erred
    } else if (isEscaped(c.codePoint)) {
      result += unicodeEscape(c.codePoint);
    } else if (doubleBackslash && c.codePoint == '\\') {
      result += '\\';
      result += static_cast<char>(c.codePoint);
    } else {
      result.append(utf8, position, c.length);
    }
    position += c.length == 0 ? 1 : c.length;
  }
  return result;
}

}  // namespace

Utf8Char decodeUtf8(std::string_view text, size_t position) {
  const Utf8Char invalid{0, 0};
  if (position >= text.size()) return invalid;
  const auto lead = static_cast<uint8_t>(text[position]);
  if (lead < 0x80) return {lead, 1};
  for (const LeadRule& rule : kLeadRules) {
    if (!inRange(lead, rule.leadLow, rule.leadHigh)) continue;
    if (text.size() - position < rule.length) return invalid;
    uint32_t codePoint = lead & (0xFF >> (rule.length + 1));
    for (size_t i = 1; i < rule.length; ++i) {
      const auto next = static_cast<uint8_t>(text[position + i]);
      const bool allowed = i == 1 ? inRange(next, rule.secondLow, rule.secondHigh)
                                  : inRange(next, 0x80, 0xBF);
      if (!allowed) return invalid;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return {codePoint, rule.length};
  }
  return invalid;  // 80..C1 and F5..FF never lead
}

bool isValidUtf8(std::string_view text) {
  for (size_t position = 0; position < text.size();) {
    const size_t length = decodeUtf8(text, position).length;
    if (length == 0) return false;
    position += length;
  }
  return true;
}

std::string hexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const auto value = static_cast<uint8_t>(byte);
    result += kDigits[value >> 4];
    result += kDigits[value & 0x0F];
  }
  return result;
}

std::string displayText(std::string_view bytes) {
  if (isValidUtf8(bytes)) return escapeUtf8(bytes, true);
  return "[hex " + hexText(bytes) + "]";
}

std::string pathText(std::string_view path) { return escapeUtf8(path, false); }

}  // namespace ekcore

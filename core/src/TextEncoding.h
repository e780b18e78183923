// SPDX-License-Identifier: Apache-2.0
#pragma once

// Card texts are the card's bytes, in no declared character set. These helpers decide whether
// they are UTF-8 and turn them into terminal text that no byte on the card can break.

#include <cstdint>
#include <string>
#include <string_view>

namespace ekcore {

// One decoded character: its code point and the number of bytes it took; length 0 when the
// bytes at that place are not well-formed UTF-8 (overlong forms, surrogates and code points
// above U+10FFFF count as ill-formed).
struct Utf8Char {
  uint32_t codePoint;
  size_t length;
};

Utf8Char decodeUtf8(std::string_view text, size_t position);
bool isValidUtf8(std::string_view text);

// Upper-case hex digits, two per byte, no separators: "C3FF".
std::string hexText(std::string_view bytes);

// Text for a terminal: UTF-8 with control characters as \u00XX and the backslash doubled;
// anything else as "[hex ...]".
std::string displayText(std::string_view bytes);

// A path the user gave, for a message: as it stands (a Windows path keeps its backslashes single),
// control characters as \u00XX, bytes that are not UTF-8 as U+FFFD.
std::string pathText(std::string_view path);

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#include "TextEncoding.h"

#include "CardJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace ekcore {
namespace {

// Checks how raw bytes become text for JSON, for a terminal and for paths. Whether the bytes are
// valid UTF-8 decides the form: valid text is kept, with control characters escaped, while other
// bytes become hex in JSON and on the terminal, and paths get a replacement character instead. The
// tables cover validity, decoding and each form in turn. One exhaustive test lets the JSON library
// parse the output, so that the encoder is not judged by its own code.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

// The rows lie on both sides of the limits. F4 8F BF BF is U+10FFFF, the last code point, while F4
// 90 80 80 would be U+110000. C0 AF, E0 80 AF and F0 80 80 AF are all longer spellings of 2F, the
// slash, and must be refused even though their bits decode.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ASCII", "AB-123", true},
    {"two bytes", "M\xC3\xBCller", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"four bytes", "\xF0\x9D\x84\x9E", true},
    {"highest code point", "\xF4\x8F\xBF\xBF", true},
    {"zero byte inside", std::string("A\0B", 3), true},
    {"lone continuation byte", "\x80", false},
    {"second byte not continuation", "\xC3\xFF", false},
    {"truncated two bytes", "A\xC3", false},
    {"truncated three bytes", "\xE2\x82", false},
    {"truncated four bytes", "\xF0\x9D\x84", false},
    {"overlong two bytes C0", "\xC0\xAF", false},
    {"overlong two bytes C1", "\xC1\xBF", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"overlong four bytes", "\xF0\x80\x80\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"F5 lead", "\xF5\x80\x80\x80", false},
    {"FF", "\xFF", false},
    {"Latin-1 umlaut", "M\xFCller", false},
};

TEST(Utf8, ValidityTable) {
  for (const Utf8Case& c : kUtf8Cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
  }
}

TEST(Utf8, DecodesCodePointsAndLengths) {
  struct Case {
    std::string bytes;
    uint32_t codePoint;
    size_t length;
  };
  // For E2 82 AC the payload bits are 2, 02 and 2C, so the code point is 0x2000 + 0x80 + 0x2C =
  // 0x20AC, and the length 3 counts the bytes used.
  const Case cases[] = {
      {"A", 0x41, 1},           {"\xC2\x85", 0x85, 2},        {"\xC3\xBC", 0xFC, 2},
      {"\xE2\x82\xAC", 0x20AC, 3}, {"\xF0\x9D\x84\x9E", 0x1D11E, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    const Utf8Char decoded = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(decoded.codePoint, c.codePoint) << hexText(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << hexText(c.bytes);
  }
}

TEST(Hex, UpperCaseTwoDigitsPerByte) {
  // The explicit length keeps the leading zero byte, and small values keep their leading zero
  // digit.
  EXPECT_EQ(hexText(std::string("\x00\x0A\xAB\xFF", 4)), "000AABFF");
  EXPECT_EQ(hexText(""), "");
}

TEST(Json, ValueTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "AB-123", "\"AB-123\""},
      {"empty", "", "\"\""},
      {"quote", "a\"b", "\"a\\\"b\""},
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"newline", "a\nb", "\"a\\u000Ab\""},
      {"zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"unit separator", "\x1F", "\"\\u001F\""},
      {"DEL", "\x7F", "\"\\u007F\""},
      {"C1 control", "\xC2\x9B", "\"\\u009B\""},
      {"UTF-8 kept as is", "M\xC3\xBCller", "\"M\xC3\xBCller\""},
      {"not UTF-8", "\xC3\xFF", "{\"hex\": \"C3FF\"}"},
      {"Latin-1", "M\xFCller", "{\"hex\": \"4DFC6C6C6572\"}"},
  };
  for (const Case& c : cases) {
    // Both sides are parsed values, so this checks the content and not how an escape is spelled.
    EXPECT_EQ(textValue(c.bytes), Json::parse(c.json)) << c.name;
  }
}

// Every value of one and two bytes must give JSON that parses back to exactly those bytes.
TEST(Json, EveryShortByteStringRoundTrips) {
  // Returns an empty string when the bytes survive, otherwise what went wrong. The last return
  // spells out std::string because all returns of a lambda without a declared type must agree.
  auto check = [](const std::string& bytes) {
    const std::string text = renderJson(textValue(bytes));
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
      return "does not parse: " + text + " (" + e.what() + ")";
    }
    const bool asString = isValidUtf8(bytes);
    if (asString && (!parsed.is_string() || parsed.get<std::string>() != bytes)) {
      return "string differs: " + text;
    }
    // The object test comes first because value() throws on anything else. A missing key gives an
    // empty string, which cannot match, since bytes that are not UTF-8 are never empty.
    if (!asString && (!parsed.is_object() || parsed.size() != 1 ||
                      parsed.value("hex", "") != hexText(bytes))) {
      return "hex form differs: " + text;
    }
    return std::string();
  };
  for (int first = 0; first < 256; ++first) {
    const std::string one(1, static_cast<char>(first));
    // Stops at the first failure; the loops try 256 + 65536 strings, and one mistake could
    // otherwise flood the log.
    ASSERT_EQ(check(one), "") << "byte " << first;
    for (int second = 0; second < 256; ++second) {
      const std::string two = one + static_cast<char>(second);
      ASSERT_EQ(check(two), "") << "bytes " << first << " " << second;
    }
  }
}

// A text for a terminal or a message, and how it is shown.
struct ShownCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

TEST(Display, TerminalSafeTable) {
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // unsplit, \x9B31 would be read as one escape. C2 9B is U+009B, which some terminals treat like
  // escape plus bracket.
  const ShownCase cases[] = {
      {"plain", "AB-123", "AB-123"},
      {"quote stays", "a\"b", "a\"b"},
      {"backslash doubled", "a\\b", "a\\\\b"},
      {"escape sequence defused", "\x1B[2J", "\\u001B[2J"},
      {"carriage return", "a\rb", "a\\u000Db"},
      {"C1 CSI", "\xC2\x9B" "31m", "\\u009B31m"},
      {"line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"paragraph separator", "a\xE2\x80\xA9" "b", "a\\u2029b"},
      {"UTF-8 kept as is", "M\xC3\xBCller", "M\xC3\xBCller"},
      {"not UTF-8", "\xC3\xFF", "[hex C3FF]"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(displayText(c.bytes), c.shown) << c.name;
  }
}

TEST(Display, PathsAsGiven) {
  // Unlike displayText, pathText leaves backslashes single, so a Windows path reads as it was
  // typed. A bad byte becomes EF BF BD, which is U+FFFD, and the rest of the path stays legible.
  const ShownCase cases[] = {
      {"Windows path", "Z:\\anchors\\root.pem", "Z:\\anchors\\root.pem"},
      {"quote stays", "a\"b.pem", "a\"b.pem"},
      {"UTF-8 kept as is", "/tmp/J\xC3\xA4ger.pem", "/tmp/J\xC3\xA4ger.pem"},
      {"escape sequence defused", "\x1B[2J.pem", "\\u001B[2J.pem"},
      {"not UTF-8", "a\xFF.pem", "a\xEF\xBF\xBD.pem"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(pathText(c.bytes), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace ekcore

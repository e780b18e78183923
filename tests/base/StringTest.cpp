// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Thrown.h"
#include "base/Exception.h"
#include "base/String.h"

namespace {

// Exercises String through its public calls: construction, assign and append, searching, clearing,
// and deletion through a base pointer. Cases come in tables, and a row's name or numbers label its
// failure messages. The stored bytes are compared through contents, which takes length() bytes and
// so sees zeros inside the text. The block behind them is checked through wellFormed, for which a
// String without a block is a valid state that reads as empty.
std::string contents(const String& s) {
  return s.text() ? std::string(s.text(), static_cast<size_t>(s.length())) : std::string();
}

// The terminating zero is in place and inside the block.
::testing::AssertionResult wellFormed(const String& s) {
  if (s.text() == nullptr) {
    if (s.length() == 0 && s.capacity() == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no block but length " << s.length();
  }
  // The terminator needs one byte beyond the length, so 4 characters need a capacity of at least 5
  // and equality already fails. This has to come before the read at text()[length()], which could
  // otherwise lie outside the block.
  if (s.length() >= s.capacity()) {
    return ::testing::AssertionFailure() << "length " << s.length() << " capacity " << s.capacity();
  }
  if (s.text()[s.length()] != '\0') return ::testing::AssertionFailure() << "not terminated";
  return ::testing::AssertionSuccess();
}

TEST(StringTest, AssignDropsOnlyTrailingZeros) {
  struct Case {
    const char* name;
    // The counted std::string constructor keeps zeros: std::string("AB\0\0", 4) has size 4, while
    // the bare literal would convert to size 2 and test nothing.
    std::string bytes;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"trailing zeros", std::string("AB\0\0", 4), "AB"},
      {"zero inside kept", std::string("A\0B\0", 4), std::string("A\0B", 3)},
      {"leading zero kept", std::string("\0A", 2), std::string("\0A", 2)},
      {"no zeros", "ABC", "ABC"},
      {"zeros only", std::string(4, '\0'), ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    String s;
    s.assign(reinterpret_cast<const byte*>(c.bytes.data()), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(contents(s), c.stored) << c.name;
    EXPECT_TRUE(wellFormed(s)) << c.name;
    // When only zeros were given, no block may remain, not even one holding just a terminator.
    // contents cannot tell the two apart.
    if (c.stored.empty()) {
      EXPECT_EQ(s.text(), nullptr) << c.name;
    }

    String viaView;
    // A caller who knows only the base type must get the same trimming: "AB\0\0" filled in through
    // define ends as "AB" too.
    static_cast<DataContainer&>(viaView).define(reinterpret_cast<const byte*>(c.bytes.data()),
                                                static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(contents(viaView), c.stored) << c.name;
  }
}

TEST(StringTest, AppendKeepsTrailingZerosWhenAsked) {
  String s;
  // With false the two zeros count, giving length 4. The next append passes true and loses the
  // zero after C, while the zeros already stored stay in the middle, giving 5 bytes.
  s.append("AB\0\0", 4, false);
  EXPECT_EQ(s.length(), 4);
  s.append("C\0", 2, true);
  EXPECT_EQ(contents(s), std::string("AB\0\0C", 5));
  // A count of -1 takes the text up to its terminator and adds DE. A null source adds nothing
  // whatever its count, and neither does a count of 0, so the length goes from 5 to 7.
  s.append("DE", -1, true).append(nullptr, 5, false).append("F", 0, false);
  EXPECT_EQ(contents(s), std::string("AB\0\0CDE", 7));
  EXPECT_TRUE(wellFormed(s));
}

TEST(StringTest, AppendObtainsBlocksInStepsOf256) {
  struct Case {
    int32_t existing;
    int32_t appended;
    int32_t capacity;
  };
  // The required size is the total plus one for the terminator, and the capacity is the next
  // multiple of 256 above it. A total of 254 needs 255 and gets 256; a total of 255 needs exactly
  // 256 and already moves up to 512.
  const Case cases[] = {{0, 1, 256},     {0, 254, 256},   {0, 255, 512},
                        {100, 154, 256}, {100, 155, 512}, {300, 300, 768}};
  for (const Case& c : cases) {
    const std::string head(c.existing, 'x');
    const std::string tail(c.appended, 'y');
    String s;
    s.append(head.c_str(), c.existing, false).append(tail.c_str(), c.appended, false);
    EXPECT_EQ(s.capacity(), c.capacity) << c.existing << " + " << c.appended;
    EXPECT_EQ(contents(s), head + tail) << c.existing << " + " << c.appended;
    EXPECT_TRUE(wellFormed(s)) << c.existing << " + " << c.appended;
  }

  // The copying constructor leaves no room, so its first append obtains a block.
  String copied("0123456789", -1);
  copied.append("a", 1, false);
  EXPECT_EQ(copied.capacity(), 256);
  EXPECT_EQ(contents(copied), "0123456789a");
}

TEST(StringTest, CopyingConstructorTakesExactlyWhatItIsGiven) {
  struct Case {
    const char* name;
    const char* source;
    int32_t count;
    std::string stored;
    // Count plus one for the terminator, without the steps of 256 that append uses. A count of 0
    // still gives a block of 1, a null source gives none.
    int32_t capacity;
  };
  const std::vector<Case> cases = {
      {"terminated text", "0123456789", -1, "0123456789", 11},
      {"counted prefix", "0123456789", 3, "012", 4},
      {"zeros kept", "A\0\0", 3, std::string("A\0\0", 3), 4},
      {"empty count", "0123", 0, "", 1},
      {"null source", nullptr, 5, "", 0},
  };
  for (const Case& c : cases) {
    String s(c.source, c.count);
    EXPECT_EQ(contents(s), c.stored) << c.name;
    EXPECT_EQ(s.capacity(), c.capacity) << c.name;
    EXPECT_TRUE(wellFormed(s)) << c.name;
  }
}

// A negative count other than -1 once had its sign bit cleared, which made -2 a copy of about
// 2 GiB from a short text; it is refused as append refuses it.
TEST(StringTest, CopyingConstructorRefusesNegativeCountsOtherThanMinusOne) {
  const char text[] = "0123456789";
  // With the sign bit cleared, the second and third counts would look like the harmless 4 and 0,
  // so -2 alone would not show a check made on the wrong value.
  for (const int32_t count : {-2, static_cast<int32_t>(0x80000004u), INT32_MIN}) {
    EXPECT_EQ(thrownMessage<IllegalArgumentException>([&] { String s(text, count); }),
              "illegal 2nd argument (" + std::to_string(count) +
                  ") in call to String::String(const char*, long)")
        << "count " << count;
  }
  // The null source is decided before the count, so -2 is not refused here.
  EXPECT_EQ(contents(String(nullptr, -2)), "") << "a null source stays an empty String";
}

TEST(StringTest, SearchesAreCaseSensitiveAndStopAtZero) {
  String name("SCM Microsystems Inc. SDI010 Contactless Reader", -1);
  struct Case {
    const char* needle;
    int32_t index;
    bool prefix;
  };
  // "Contactless" starts at 29, behind the 28 characters of "SCM Microsystems Inc. SDI010" and a
  // blank. An empty needle matches at 0, while a null needle counts as not found.
  const Case cases[] = {
      {"SCM Microsystems Inc. SDI010", 0, true},
      {"Contactless", 29, false},
      {"OMNIKEY", -1, false},
      {"scm", -1, false},
      {"", 0, true},
      {"SCM Microsystems Inc. SDI010 Contactless Reader", 0, true},
      {"SCM Microsystems Inc. SDI010 Contactless Reader 2", -1, false},
      {"Reader", 41, false},
      {nullptr, -1, false},
  };
  for (const Case& c : cases) {
    const char* label = c.needle ? c.needle : "(null)";
    EXPECT_EQ(name.indexOf(c.needle), c.index) << label;
    EXPECT_EQ(name.startsWith(c.needle), c.prefix) << label;
  }

  String withZero;
  withZero.append("ab\0cd", 5, false);
  // The length is 5, yet the search ends at the zero behind "ab".
  EXPECT_EQ(withZero.indexOf("cd"), -1);
  // The needle arrives as a char pointer and ends at its own zero, so only "ab" is compared.
  EXPECT_TRUE(withZero.startsWith(std::string("ab\0c", 4).c_str()));
}

TEST(StringTest, EmptyStringWithoutBlockIsSearchable) {
  String empty;
  EXPECT_EQ(empty.indexOf(""), 0);
  EXPECT_EQ(empty.indexOf("A"), -1);
  EXPECT_EQ(empty.indexOf(nullptr), -1);
  EXPECT_TRUE(empty.startsWith(""));
  EXPECT_FALSE(empty.startsWith("A"));
  EXPECT_FALSE(empty.startsWith(nullptr));
}

TEST(StringTest, ClearAndAssignFromTextReleaseTheBlock) {
  String s("text", -1);
  s.clear();
  EXPECT_EQ(s.text(), nullptr);
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.capacity(), 0);

  s.assign("new text");
  EXPECT_EQ(contents(s), "new text");
  // assign obtains its block in append's steps; the constructor would have given 9 for these 8
  // characters.
  EXPECT_EQ(s.capacity(), 256);
  EXPECT_EQ(reinterpret_cast<char*>(s.data()), s.text());
  s.assign(static_cast<const char*>(nullptr));
  EXPECT_EQ(s.text(), nullptr);
}

TEST(StringTest, OversizedAppendIsRejectedBeforeAnythingIsRead) {
  // Far shorter than the large counts below, so an append that copied before checking would read
  // outside this array.
  const char small[] = "xy";
  struct Case {
    const char* name;
    const char* existing;
    int32_t count;
    const char* message;
  };
  // In the first row the message quotes the required size, one more than the count passed; the
  // other two quote the count itself.
  const Case cases[] = {
      // Required size 2^31 - 256: the block step would pass 2^31 - 1.
      {"step beyond range", "", 2147483392 - 1, "illegal 2nd argument (2147483392) in call to String::append"},
      {"length plus count overflows", "ab", 2147483647,
       "illegal 2nd argument (2147483647) in call to String::append"},
      {"negative count", "ab", -2, "illegal 2nd argument (-2) in call to String::append"},
  };
  for (const Case& c : cases) {
    String s(c.existing, -1);
    EXPECT_EQ(thrownMessage<IllegalArgumentException>([&] { s.append(small, c.count, false); }),
              c.message)
        << c.name;
    // A refused append must leave the old text in place.
    EXPECT_EQ(contents(s), c.existing) << c.name;
  }
}

TEST(StringTest, DeletedThroughItsDataContainerView) {
  // Deleting through the base pointer is defined only while DataContainer has a virtual
  // destructor.
  std::unique_ptr<DataContainer> view(new String("owned", -1));
  EXPECT_EQ(view->length(), 5);
}

}  // namespace

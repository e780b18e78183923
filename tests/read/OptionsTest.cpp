// SPDX-License-Identifier: Apache-2.0
#include "Options.h"

#include <gtest/gtest.h>

namespace ekread {
namespace {

using Args = std::vector<std::string>;

// Each row is one command line with the full result parseOptions must give, defaults included, so
// a flag that disturbs an unrelated option fails here too.
TEST(Options, AcceptedCommandLines) {
  struct Case {
    Args args;
    Mode mode;
    bool json;
    const char* prefix;  // null: no --reader
    // Expected to be 0 in each row without --raw; RejectedCommandLines shows that a typed 0 is
    // refused, so 0 cannot be mistaken for a requested type.
    int32_t rawType;
    const char* outDir;
  };
  // Order matters in the last row: --help ends the checking, so the --bogus after it is not
  // reported, while the --json before it still counts. RejectedCommandLines holds the reverse
  // order, where --bogus comes first and is an error.
  const Case cases[] = {
      {{}, Mode::Read, false, nullptr, 0, ""},
      {{"--json"}, Mode::Read, true, nullptr, 0, ""},
      {{"--reader", "Virtual", "--json"}, Mode::Read, true, "Virtual", 0, ""},
      {{"--reader", ""}, Mode::Read, false, "", 0, ""},
      {{"--list"}, Mode::List, false, nullptr, 0, ""},
      {{"--list", "--json"}, Mode::List, true, nullptr, 0, ""},
      {{"--raw", "1", "--out", "dir"}, Mode::Raw, false, nullptr, 1, "dir"},
      {{"--out", "a b", "--raw", "3", "--reader", "X"}, Mode::Raw, false, "X", 3, "a b"},
      {{"--help"}, Mode::Help, false, nullptr, 0, ""},
      {{"--json", "--help", "--bogus"}, Mode::Help, true, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const ParsedOptions parsed = parseOptions(c.args);
    // ASSERT rather than EXPECT, because the lines below dereference the optional; a refused row
    // therefore ends the whole test, and later rows do not run.
    ASSERT_TRUE(parsed.options) << name << ": " << parsed.error;
    const Options& o = *parsed.options;
    EXPECT_EQ(o.mode, c.mode) << name;
    EXPECT_EQ(o.json, c.json) << name;
    // Presence is compared apart from the text, since an empty prefix is not a missing one:
    // {"--reader", ""} must give a value that holds "".
    EXPECT_EQ(o.readerPrefix.has_value(), c.prefix != nullptr) << name;
    // The EXPECT above does not stop the test on a mismatch, so both sides are tested again before
    // either is dereferenced.
    if (c.prefix && o.readerPrefix) {
      EXPECT_EQ(*o.readerPrefix, c.prefix) << name;
    }
    EXPECT_EQ(o.rawType, c.rawType) << name;
    EXPECT_EQ(o.outDir, c.outDir) << name;
  }
}

// Trust paths are collected in command-line order, even when --trust comes before --verify:
// "roots" then "b.der" in the last row. With no --trust the list stays empty and the line is still
// accepted.
TEST(Options, VerifyTakesAnyNumberOfTrustPaths) {
  const struct {
    Args args;
    std::vector<std::string> trustPaths;
  } cases[] = {
      {{"--verify"}, {}},
      {{"--verify", "--json", "--trust", "a.pem"}, {"a.pem"}},
      {{"--trust", "roots", "--reader", "X", "--verify", "--trust", "b.der"}, {"roots", "b.der"}},
  };
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const ParsedOptions parsed = parseOptions(c.args);
    ASSERT_TRUE(parsed.options) << name << ": " << parsed.error;
    EXPECT_EQ(parsed.options->mode, Mode::Read) << name;
    EXPECT_TRUE(parsed.options->verify) << name;
    EXPECT_EQ(parsed.options->trustPaths, c.trustPaths) << name;
  }
  // The rows above all pass --verify, so they would also hold if the flag were always set; this
  // line pins the default to false.
  EXPECT_FALSE(parseOptions({"--json"}).options->verify);
}

TEST(Options, WatchWithReaderJsonAndCount) {
  const struct {
    Args args;
    bool json;
    const char* prefix;
    // 0 stands for no --count, which is unambiguous because an explicit 0 is rejected. The largest
    // accepted value, 999999999, fits in int32_t; 1000000000 is refused in RejectedCommandLines.
    int32_t count;
  } cases[] = {
      {{"--watch"}, false, nullptr, 0},
      {{"--watch", "--json", "--count", "3"}, true, nullptr, 3},
      {{"--count", "999999999", "--reader", "Desk", "--watch"}, false, "Desk", 999999999},
  };
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const ParsedOptions parsed = parseOptions(c.args);
    ASSERT_TRUE(parsed.options) << name << ": " << parsed.error;
    EXPECT_EQ(parsed.options->mode, Mode::Watch) << name;
    EXPECT_EQ(parsed.options->json, c.json) << name;
    // Both sides fall back to "(none)", so a missing prefix is compared as text and a null pointer
    // is never turned into a string.
    EXPECT_EQ(parsed.options->readerPrefix.value_or("(none)"), c.prefix ? c.prefix : "(none)")
        << name;
    EXPECT_EQ(parsed.options->watchCount, c.count) << name;
  }
}

TEST(Options, RejectedCommandLines) {
  struct Case {
    Args args;
    // A fragment searched for in the message, so the wording around it can change without breaking
    // the row.
    const char* errorPart;
  };
  // Rows cover faults of a single argument as well as combinations that are each valid alone. "01"
  // is refused although its number is 1, and an empty --out counts as none given.
  const Case cases[] = {
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"--bogus", "--help"}, "unknown argument: --bogus"},
      {{"--reader"}, "--reader needs a value"},
      {{"--reader", "a", "--reader", "b"}, "--reader given twice"},
      {{"--raw", "0", "--out", "d"}, "type 1, 2 or 3"},
      {{"--raw", "4", "--out", "d"}, "type 1, 2 or 3"},
      {{"--raw", "01", "--out", "d"}, "type 1, 2 or 3"},
      {{"--raw", "1"}, "needs --out"},
      {{"--raw", "1", "--out", ""}, "needs --out"},
      {{"--raw", "1", "--out", "d", "--json"}, "--json does not apply"},
      {{"--out", "d"}, "--out applies only to --raw"},
      {{"--list", "--reader", "x"}, "--list cannot be combined"},
      {{"--list", "--raw", "1", "--out", "d"}, "--list cannot be combined"},
      {{"--trust", "root.pem"}, "--trust needs --verify"},
      {{"--verify", "--trust"}, "--trust needs a value"},
      {{"--verify", "--list"}, "--verify applies only to reading"},
      {{"--verify", "--raw", "1", "--out", "d"}, "--verify applies only to reading"},
      {{"--count", "2"}, "--count applies only to --watch"},
      {{"--watch", "--count"}, "--count needs a value"},
      {{"--watch", "--count", "0"}, "--count needs a number"},
      {{"--watch", "--count", "-1"}, "--count needs a number"},
      {{"--watch", "--count", "3x"}, "--count needs a number"},
      {{"--watch", "--count", "1000000000"}, "--count needs a number"},
      {{"--watch", "--list"}, "--watch cannot be combined"},
      {{"--watch", "--raw", "1", "--out", "d"}, "--watch cannot be combined"},
      {{"--watch", "--verify"}, "--watch cannot be combined"},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const ParsedOptions parsed = parseOptions(c.args);
    // Nothing here dereferences the options, so EXPECT is enough and one wrongly accepted row does
    // not hide the rest.
    EXPECT_FALSE(parsed.options) << name;
    EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << name << ": " << parsed.error;
  }
}

}  // namespace
}  // namespace ekread

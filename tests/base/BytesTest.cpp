// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Thrown.h"
#include "base/Bytes.h"
#include "base/Exception.h"

namespace {

// The tests here pin down how Bytes manages its block: when it grows, what it zeroes, how the
// position moves and what a rejected call leaves behind. Test data comes from this generator,
// whose values 1, 8, 15 and so on don't repeat within 256 bytes, so misplaced bytes show. The
// tests then compare the full content and often check the zeroed rest of the block. Note the
// recurring difference between insert, which leaves the buffer alone on failure, and define, which
// clears it first.
std::vector<byte> pattern(int32_t count) {
  std::vector<byte> bytes(count);
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<byte>(i * 7 + 1);
  return bytes;
}

// Reads from the start of the block whatever the position, and gives an empty vector when there is
// no block.
std::vector<byte> contents(const Bytes& b) {
  return b.data() ? std::vector<byte>(b.data(), b.data() + b.length()) : std::vector<byte>();
}

// Every byte of the block from index length through index capacity must be zero.
::testing::AssertionResult zeroTail(const Bytes& b) {
  // Without a block, length, capacity and position must all be zero.
  if (b.data() == nullptr) {
    if (b.length() == 0 && b.capacity() == 0 && b.position() == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no block but length " << b.length();
  }
  // This has to come before the loop, which would read outside the block if length or capacity
  // were wrong. The length stays strictly below the capacity.
  if (!(0 <= b.position() && b.position() <= b.length() && b.length() < b.capacity())) {
    return ::testing::AssertionFailure() << "position " << b.position() << " length " << b.length()
                                         << " capacity " << b.capacity();
  }
  // The upper bound is inclusive because the block has one byte more than its capacity. With
  // length 255 and capacity 256, indexes 255 and 256 are checked.
  for (int32_t i = b.length(); i <= b.capacity(); ++i) {
    if (b.data()[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " is not zero";
  }
  return ::testing::AssertionSuccess();
}

TEST(BytesTest, FreshBufferHasNoBlock) {
  Bytes b;
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.current(), nullptr);
  // Neither clear nor an empty insert may obtain a block, so data() stays null after both.
  b.clear();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.insert(nullptr, 0), 0);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(BytesTest, DefineTakesCapacityStepsOf256) {
  struct Case {
    int32_t count;
    int32_t capacity;
  };
  // The capacity is the next multiple of 256 above the count: 255 gives 256, but 256 already gives
  // 512, as the length must stay below the capacity.
  const Case cases[] = {{0, 256}, {1, 256}, {255, 256}, {256, 512}, {300, 512}, {511, 512}, {512, 768}};
  for (const Case& c : cases) {
    // One spare byte keeps the pointer from being null at count 0, since define treats a null
    // source as a case of its own.
    const std::vector<byte> source = pattern(c.count + 1);
    Bytes b;
    b.define(source.data(), c.count);
    EXPECT_EQ(b.capacity(), c.capacity) << "count " << c.count;
    EXPECT_EQ(contents(b), std::vector<byte>(source.begin(), source.begin() + c.count)) << "count " << c.count;
    EXPECT_TRUE(zeroTail(b)) << "count " << c.count;
  }
}

TEST(BytesTest, DefineKeepsALargerBlockAndZeroesWhatItLeaves) {
  const std::vector<byte> source = pattern(300);
  Bytes b;
  b.define(source.data(), 300);
  b.skip(20);
  const byte* block = b.data();
  // The new content is shorter than the old, so the bytes from 100 to 299 still hold old data
  // unless define zeroes them.
  b.define(source.data() + 200, 100);
  EXPECT_EQ(b.capacity(), 512);
  // The larger block is reused, so the capacity stays at 512 though 100 bytes would need only 256.
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(b.position(), 0);
  EXPECT_EQ(contents(b), std::vector<byte>(source.begin() + 200, source.end()));
  EXPECT_TRUE(zeroTail(b));
}

TEST(BytesTest, DefineFromNullEmptiesForAnyCount) {
  const std::vector<byte> source = pattern(40);
  // With a null source the count is ignored: -1 and 2^28 are refused for a real source but merely
  // empty the buffer here.
  for (int32_t count : {0, 5, -1, 1 << 28}) {
    Bytes b(source.data(), 40);
    b.define(nullptr, count);
    EXPECT_EQ(b.length(), 0) << "count " << count;
    EXPECT_EQ(b.capacity(), 256) << "count " << count;
    EXPECT_TRUE(zeroTail(b)) << "count " << count;
  }
}

TEST(BytesTest, InsertGrowsByTheRequestWith32BytesHeadroom) {
  struct Case {
    const char* name;
    std::vector<int32_t> inserts;
    int32_t capacity;
  };
  // The block grows when length + count + 32 exceeds the capacity, and then by the count's own
  // step of 256. After 10 bytes, 214 more make exactly 256 and fit, while 215 make 257 and add
  // 256. With 600 more the step is 768, so the capacity becomes 1024.
  const std::vector<Case> cases = {
      {"first small insert", {10}, 256},
      {"headroom exceeded by one", {10, 215}, 512},
      {"headroom exactly met", {10, 214}, 256},
      {"first insert fills to headroom", {224}, 256},
      {"then one more byte", {224, 1}, 512},
      {"large first insert", {300}, 512},
      {"large later insert adds its own step", {10, 600}, 256 + 768},
      {"empty inserts obtain nothing", {0, 0}, 0},
  };
  for (const Case& c : cases) {
    Bytes b;
    std::vector<byte> expected;
    for (int32_t count : c.inserts) {
      const std::vector<byte> run = pattern(count + 1);
      // insert returns the new total length, not the number of bytes added.
      EXPECT_EQ(b.insert(run.data(), count), static_cast<int32_t>(expected.size()) + count) << c.name;
      expected.insert(expected.end(), run.begin(), run.begin() + count);
    }
    EXPECT_EQ(b.capacity(), c.capacity) << c.name;
    EXPECT_EQ(contents(b), expected) << c.name;
    EXPECT_TRUE(zeroTail(b)) << c.name;
  }
}

TEST(BytesTest, InsertAppendsWithoutMovingThePosition) {
  const byte first[] = {1, 2, 3};
  const byte second[] = {4, 5};
  Bytes b(first, 3);
  b.skip(2);
  // add returns the buffer, so calls can be chained, and the position stays where skip put it.
  b.add(second, 2).add(first, 1);
  EXPECT_EQ(contents(b), (std::vector<byte>{1, 2, 3, 4, 5, 1}));
  EXPECT_EQ(b.position(), 2);
  EXPECT_EQ(*b.current(), 3);
}

TEST(BytesTest, RejectedArgumentsNameTheOperation) {
  const byte three[] = {7, 8, 9};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the buffer and the
    // source come in as arguments.
    void (*call)(Bytes&, const byte*);
    const char* message;
  };
  // The message names the method that refused the argument. The constructor checks for null and
  // negative counts itself, but a count of 2^28 is refused by define, which it calls. The
  // constructor also refuses null with a count of 0, which insert accepts. The lowest value is
  // written as -2147483647 - 1 because 2147483648 doesn't fit into an int.
  const Case cases[] = {
      {"insert null", [](Bytes& b, const byte*) { b.insert(nullptr, 3); },
       "illegal 1st argument in call to Bytes::insert(const byte*, long)"},
      {"insert negative", [](Bytes& b, const byte* d) { b.insert(d, -1); },
       "illegal 2nd argument (-1) in call to Bytes::insert(const byte*, long)"},
      {"insert 2^28", [](Bytes& b, const byte* d) { b.insert(d, 1 << 28); },
       "illegal 2nd argument (268435456) in call to Bytes::insert(const byte*, long)"},
      {"define negative", [](Bytes& b, const byte* d) { b.define(d, -2147483647 - 1); },
       "illegal 2nd argument (-2147483648) in call to Bytes::define(const byte*, long)"},
      {"define 2^28", [](Bytes& b, const byte* d) { b.define(d, 1 << 28); },
       "illegal 2nd argument (268435456) in call to Bytes::define(const byte*, long)"},
      {"construct null", [](Bytes&, const byte*) { Bytes(nullptr, 0); },
       "illegal 1st argument in call to Bytes::Bytes(const byte*, long)"},
      {"construct negative", [](Bytes&, const byte* d) { Bytes(d, -5); },
       "illegal 2nd argument (-5) in call to Bytes::Bytes(const byte*, long)"},
      {"construct 2^28", [](Bytes&, const byte* d) { Bytes(d, 1 << 28); },
       "illegal 2nd argument (268435456) in call to Bytes::define(const byte*, long)"},
  };
  for (const Case& c : cases) {
    Bytes b(three, 3);
    EXPECT_EQ(thrownMessage<IllegalArgumentException>([&] { c.call(b, three); }), c.message) << c.name;
    // A refused call must still leave the buffer with its block rules intact.
    EXPECT_TRUE(zeroTail(b)) << c.name;
  }
}

TEST(BytesTest, FailedInsertChangesNothingAndFailedDefineLeavesItCleared) {
  const byte three[] = {7, 8, 9};
  Bytes b(three, 3);
  b.skip(1);
  // insert checks its arguments before it touches anything, so content and position survive.
  EXPECT_THROW(b.insert(three, -1), IllegalArgumentException);
  EXPECT_EQ(contents(b), (std::vector<byte>{7, 8, 9}));
  EXPECT_EQ(b.position(), 1);
  // define empties the buffer before it looks at the count, so the old bytes are lost even though
  // the call fails.
  EXPECT_THROW(b.define(three, -1), IllegalArgumentException);
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.position(), 0);
  EXPECT_EQ(b.capacity(), 256);
  EXPECT_TRUE(zeroTail(b));
}

TEST(BytesTest, ClearZeroesAndKeepsTheBlock) {
  const std::vector<byte> source = pattern(100);
  Bytes b(source.data(), 100);
  b.skip(30);
  const byte* block = b.data();
  b.clear();
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.position(), 0);
  EXPECT_EQ(b.capacity(), 256);
  // The block is kept for reuse, so a pointer from data() stays valid but now sees zeros.
  EXPECT_EQ(b.data(), block);
  EXPECT_TRUE(zeroTail(b));
}

TEST(BytesTest, SkipMovesForwardWithinTheLength) {
  const std::vector<byte> source = pattern(10);
  struct Case {
    int32_t count;
    const char* thrown;  // null: the skip succeeds
  };
  // From position 8 of 10, two bytes are left. Skipping 3 would reach item 11, and skipping
  // 2147483647 would overflow the sum, so the message shows the largest int instead.
  const Case cases[] = {
      {0, nullptr},
      {2, nullptr},
      {3, "try to access item 11 out of 10"},
      {2147483647, "try to access item 2147483647 out of 10"},  // position + count overflows
      {-1, "illegal 1st argument (-1) in call to Bytes::skip(long)"},
      {-2147483647 - 1, "illegal 1st argument (-2147483648) in call to Bytes::skip(long)"},
  };
  for (const Case& c : cases) {
    Bytes b(source.data(), 10);
    b.skip(8);
    if (c.thrown == nullptr) {
      // skip returns how many bytes remain, for example 2 - 2 = 0 at the end.
      EXPECT_EQ(b.skip(c.count), 2 - c.count) << "count " << c.count;
      EXPECT_EQ(b.position(), 8 + c.count) << "count " << c.count;
    } else {
      // The table mixes two exception classes, so the common root is caught here.
      EXPECT_EQ(thrownMessage<Exception>([&] { b.skip(c.count); }), c.thrown) << "count " << c.count;
      EXPECT_EQ(b.position(), 8) << "count " << c.count;
    }
  }
  EXPECT_THROW(Bytes(source.data(), 10).skip(11), ArrayIndexOutOfBoundsException);
}

TEST(BytesTest, ExtractCopiesTheNextBytesIntoTheTarget) {
  const std::vector<byte> source = pattern(10);
  const byte old[] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  Bytes b(source.data(), 10);
  Bytes target(old, 6);
  target.skip(3);
  b.skip(2);
  // The target's six old bytes are replaced, not extended: it ends with length 4 and position 0,
  // and its former bytes 4 and 5 are zeroed.
  EXPECT_EQ(b.extract(target, 4), 4);
  EXPECT_EQ(contents(target), std::vector<byte>(source.begin() + 2, source.begin() + 6));
  EXPECT_EQ(target.position(), 0);
  EXPECT_TRUE(zeroTail(target));
  EXPECT_EQ(b.position(), 6);
  // The target holds a copy, so later changes to one buffer don't reach the other.
  EXPECT_NE(target.data(), b.data() + 2);
}

TEST(BytesTest, FailedExtractChangesNeitherSide) {
  const std::vector<byte> source = pattern(10);
  const byte old[] = {0xEE, 0xEE};
  // At position 6 of 10 only four bytes are left, so 5 is just one too many.
  for (int32_t count : {5, -1, 2147483647}) {
    Bytes b(source.data(), 10);
    b.skip(6);
    Bytes target(old, 2);
    EXPECT_THROW(b.extract(target, count), Exception) << "count " << count;
    EXPECT_THROW(b.extract(count), Exception) << "count " << count;
    EXPECT_EQ(b.position(), 6) << "count " << count;
    // The target must not be cleared before the count has been checked against the source.
    EXPECT_EQ(contents(target), (std::vector<byte>{0xEE, 0xEE})) << "count " << count;
  }
}

TEST(BytesTest, ExtractByValueStartsAtPositionZero) {
  const std::vector<byte> source = pattern(10);
  Bytes b(source.data(), 10);
  b.skip(4);
  Bytes part = b.extract(3);
  EXPECT_EQ(contents(part), std::vector<byte>(source.begin() + 4, source.begin() + 7));
  EXPECT_EQ(part.position(), 0);
  EXPECT_EQ(b.position(), 7);
  // Extracting nothing works even on a buffer without a block.
  EXPECT_EQ(Bytes().extract(0).length(), 0);
}

TEST(BytesTest, CopiesAreIndependentAndRewound) {
  const std::vector<byte> source = pattern(20);
  Bytes original(source.data(), 20);
  original.skip(5);
  Bytes copy(original);
  // A copy takes the content but starts at position 0, although the original stands at 5.
  EXPECT_EQ(copy.position(), 0);
  EXPECT_EQ(contents(copy), contents(original));
  EXPECT_NE(copy.data(), original.data());
  EXPECT_TRUE(zeroTail(copy));

  Bytes assigned;
  assigned = original;
  EXPECT_EQ(contents(assigned), contents(original));
  EXPECT_EQ(assigned.position(), 0);
  // Self-assignment must keep the content; clearing the target before reading the source would
  // lose it.
  assigned = static_cast<const Bytes&>(assigned);
  EXPECT_EQ(contents(assigned), contents(original));

  Bytes empty;
  Bytes copyOfEmpty(empty);
  // Copying a buffer without a block doesn't obtain one.
  EXPECT_EQ(copyOfEmpty.data(), nullptr);

  Bytes moved(std::move(copy));
  EXPECT_EQ(contents(moved), contents(original));
  // Moving takes the block away and leaves the source as an empty buffer, a state these checks
  // rely on.
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(copy.length(), 0);
}

TEST(BytesTest, DataContainerViewDefinesAndReports) {
  const byte source[] = {1, 2, 3, 4};
  Bytes b;
  // The calls go through the base class reference but must reach the same block that b reports.
  DataContainer& view = b;
  view.define(source, 4);
  EXPECT_EQ(view.length(), 4);
  EXPECT_EQ(view.data(), b.data());
  EXPECT_EQ(view.data()[3], 4);
}

}  // namespace

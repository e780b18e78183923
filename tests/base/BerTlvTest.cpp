// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Thrown.h"
#include "base/Bytes.h"
#include "base/Exception.h"

namespace {

using ByteList = std::vector<byte>;

// The tests here check how Bytes reads and writes BER tags, lengths and big-endian integers,
// including where the position stands after a failure. Byte lists become buffers here, and results
// are turned back into lists or hex text for comparison. An empty list needs the default
// constructor, since its data pointer may be null and the pointer constructor refuses null. The
// last test joins both directions by writing whole objects and reading them back.
Bytes bytesOf(const ByteList& list) {
  return list.empty() ? Bytes() : Bytes(list.data(), static_cast<int32_t>(list.size()));
}

// Covers the buffer from its start, not from its position, so earlier reads don't change the
// result. A buffer without a block gives an empty list.
ByteList contents(const Bytes& b) {
  return b.data() ? ByteList(b.data(), b.data() + b.length()) : ByteList();
}

// Comparing as text makes a mismatch readable: 0x9F splits into 9 and F and appears as "9F".
std::string hex(const ByteList& list) {
  std::string text;
  for (byte v : list) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!text.empty()) text += ' ';
    text += kDigits[v >> 4];
    text += kDigits[v & 0xF];
  }
  return text;
}

TEST(BerTlvTest, ReadTagTakesOneOrTwoBytes) {
  struct Case {
    ByteList input;
    int tag;
    int32_t position;
  };
  // A second byte belongs to the tag when the low five bits of the first are all set: 0x9F & 0x1F
  // is 0x1F, but 0x78 & 0x1F is 0x18. Reading stops after two bytes even where BER would go on, so
  // 9F 81 05 gives 0x9F81 and leaves 05.
  const Case cases[] = {
      {{0x78, 0x01}, 0x78, 1},         {{0x9F, 0x33}, 0x9F33, 2},
      {{0x5F, 0x20, 0x00}, 0x5F20, 2}, {{0x9F, 0x81, 0x05}, 0x9F81, 2},
      {{0x1F, 0x00}, 0x1F00, 2},       {{0xFF, 0xFF}, 0xFFFF, 2},
      {{0x00}, 0x00, 1},
  };
  for (const Case& c : cases) {
    Bytes b = bytesOf(c.input);
    EXPECT_EQ(b.readTag(), c.tag) << hex(c.input);
    EXPECT_EQ(b.position(), c.position) << hex(c.input);
  }
}

TEST(BerTlvTest, TruncatedTagKeepsItsFirstByteConsumed) {
  Bytes b = bytesOf({0x9F});
  EXPECT_EQ(thrownMessage<ArrayIndexOutOfBoundsException>([&] { b.readTag(); }),
            "try to access item 2 out of 1");
  EXPECT_EQ(b.position(), 1);
  // The position is already 1, so this call fails on its first byte, with the same message as the
  // one before.
  EXPECT_EQ(thrownMessage<ArrayIndexOutOfBoundsException>([&] { b.readTag(); }),
            "try to access item 2 out of 1");
}

TEST(BerTlvTest, ReadLengthAcceptsShortAndLongForms) {
  struct Case {
    ByteList input;
    uint32_t length;
  };
  // A first byte below 0x80 is the length itself. From 0x81 to 0x84 its low bits count the bytes
  // that follow, so 82 01 00 is 1 * 256 + 0 = 256. Longer forms than needed are accepted, as in 82
  // 00 05 for 5.
  const Case cases[] = {
      {{0x00}, 0},
      {{0x05}, 5},
      {{0x7F}, 127},
      {{0x81, 0x80}, 128},
      {{0x81, 0x05}, 5},
      {{0x82, 0x00, 0x05}, 5},
      {{0x82, 0x01, 0x00}, 256},
      {{0x83, 0x01, 0x00, 0x00}, 65536},
      {{0x83, 0xAB, 0xCD, 0xEF}, 0xABCDEF},
      {{0x84, 0x00, 0x00, 0x01, 0x00}, 256},
      {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    ByteList input = c.input;
    input.push_back(0x42);  // the byte behind the length stays unread
    Bytes b = bytesOf(input);
    EXPECT_EQ(b.readLength(), c.length) << hex(c.input);
    EXPECT_EQ(b.position(), static_cast<int32_t>(c.input.size())) << hex(c.input);
    EXPECT_EQ(b.readByte(), 0x42) << hex(c.input);
  }
}

TEST(BerTlvTest, ReadLengthRejectsIndefiniteAndOverlongForms) {
  // 0x80 is BER's indefinite form, and the others announce more than four length bytes, which
  // wouldn't fit into 32 bits.
  for (byte first : {0x80, 0x85, 0x88, 0xFF}) {
    Bytes b = bytesOf({first, 0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(thrownMessage<ArithmeticException>([&] { b.readLength(); }),
              "Invalid or unsupported ASN length")
        << hex({first});
    // The first byte stays consumed, so a caller can't simply repeat the call after the exception.
    EXPECT_EQ(b.position(), 1) << hex({first});
  }
}

TEST(BerTlvTest, TruncatedLengthStopsAtTheFailingStep) {
  struct Case {
    ByteList input;
    const char* message;
    int32_t position;
  };
  // The item number is the position plus the bytes needed: 82 01 wants two bytes at position 1, so
  // item 3 out of 2. Two or four length bytes are taken as one unit and leave the position at 1.
  // Three are taken as one byte and then two, so 83 01 00 fails at position 2.
  const Case cases[] = {
      {{}, "try to access item 1 out of 0", 0},
      {{0x81}, "try to access item 2 out of 1", 1},
      {{0x82, 0x01}, "try to access item 3 out of 2", 1},
      {{0x83, 0x01, 0x00}, "try to access item 4 out of 3", 2},
      {{0x84, 0x00, 0x00, 0x01}, "try to access item 5 out of 4", 1},
  };
  for (const Case& c : cases) {
    Bytes b = bytesOf(c.input);
    EXPECT_EQ(thrownMessage<ArrayIndexOutOfBoundsException>([&] { b.readLength(); }), c.message)
        << hex(c.input);
    EXPECT_EQ(b.position(), c.position) << hex(c.input);
  }
}

TEST(BerTlvTest, IntegersReadMostSignificantFirst) {
  Bytes b = bytesOf({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  EXPECT_EQ(b.readShort(), 0x1234);
  EXPECT_EQ(b.readByte(), 0x56);
  EXPECT_EQ(b.readByte(), 0x78);
  EXPECT_EQ(b.readInt(), 0x9ABCDEF0u);
  EXPECT_EQ(b.remaining(), 0);

  Bytes three = bytesOf({1, 2, 3});
  EXPECT_EQ(thrownMessage<ArrayIndexOutOfBoundsException>([&] { three.readInt(); }),
            "try to access item 4 out of 3");
  // A multi-byte read checks for all its bytes before it moves, so the three bytes can still be
  // read in smaller pieces.
  EXPECT_EQ(three.position(), 0);
  three.skip(2);
  EXPECT_THROW(three.readShort(), ArrayIndexOutOfBoundsException);
  EXPECT_EQ(three.position(), 2);
  EXPECT_EQ(three.readByte(), 3);
  EXPECT_THROW(three.readByte(), ArrayIndexOutOfBoundsException);
}

TEST(BerTlvTest, AppendLengthWritesTheShortestForm) {
  struct Case {
    uint32_t n;
    ByteList written;
  };
  // The pairs sit on both sides of each change of form. 128 needs the 0x81 prefix because a lone
  // 0x80 would read as the indefinite form.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x80}},
      {255, {0x81, 0xFF}},
      {256, {0x82, 0x01, 0x00}},
      {65535, {0x82, 0xFF, 0xFF}},
      {65536, {0x83, 0x01, 0x00, 0x00}},
      {16777215, {0x83, 0xFF, 0xFF, 0xFF}},
      {16777216, {0x84, 0x01, 0x00, 0x00, 0x00}},
      {0xFFFFFFFFu, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    // The byte already present shows that the length goes behind existing content.
    Bytes b = bytesOf({0xAA});
    // The returned reference must be the buffer itself, or chained appends would go elsewhere.
    EXPECT_EQ(&b.appendLength(c.n), &b) << c.n;
    ByteList expected = {0xAA};
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    EXPECT_EQ(hex(contents(b)), hex(expected)) << c.n;
    EXPECT_EQ(b.position(), 0) << c.n;
  }
}

TEST(BerTlvTest, LengthSizeAgreesWithAppendLength) {
  struct Case {
    int32_t n;
    int32_t size;
  };
  // lengthSize takes a signed count, so the largest case is 2147483647, with one prefix byte and
  // four length bytes.
  const Case cases[] = {{0, 1},     {127, 1},     {128, 2},      {255, 2},        {256, 3},
                        {65535, 3}, {65536, 4},   {16777215, 4}, {16777216, 5},   {2147483647, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(lengthSize(c.n), c.size) << c.n;
    // Sizes worked out in advance must match what is really written, so both are held to the same
    // number.
    Bytes b;
    b.appendLength(static_cast<uint32_t>(c.n));
    EXPECT_EQ(b.length(), c.size) << c.n;
  }
}

TEST(BerTlvTest, AppendTagWritesOneOrTwoBytes) {
  struct Case {
    int tag;
    ByteList written;
  };
  // Only the low 16 bits count, and the upper of those two bytes is written when it isn't zero. So
  // 0x12345 gives 23 45, while 0x10078 gives just 78.
  const Case cases[] = {{0x78, {0x78}},
                        {0x00, {0x00}},
                        {0x9F33, {0x9F, 0x33}},
                        {0x0100, {0x01, 0x00}},
                        {0x12345, {0x23, 0x45}},
                        {0x10078, {0x78}}};
  for (const Case& c : cases) {
    Bytes b;
    b.appendTag(c.tag);
    EXPECT_EQ(hex(contents(b)), hex(c.written)) << std::hex << c.tag;
  }
}

TEST(BerTlvTest, IntegerAppendsChainMostSignificantFirst) {
  Bytes b;
  // The free functions return the buffer they were given, which lets a member call close the
  // chain.
  appendInt(appendShort(appendByte(b, 0x01), 0x0203), 0x04050607u).appendLength(0);
  EXPECT_EQ(hex(contents(b)), "01 02 03 04 05 06 07 00");
}

TEST(BerTlvTest, TagLengthValueRoundTrips) {
  // Each two-byte tag starts with a byte whose low five bits are set. A tag such as 0x0100 would
  // be written as 01 00 but read back as 0x01, so it can't round-trip.
  const int tags[] = {0x01, 0x4F, 0x78, 0x9E, 0x1F00, 0x5F20, 0x9F33, 0xBF7F, 0xFFFF};
  const int32_t lengths[] = {0, 1, 127, 128, 255, 256, 65535, 65536, 16777216};
  for (int tag : tags) {
    for (int32_t length : lengths) {
      ByteList value(length);
      // Mixing in i >> 8 keeps the pattern from repeating after 256 bytes: for tag 0x78, index 0
      // holds 0x78 and index 256 holds 0x79. A shifted or repeated block would show.
      for (int32_t i = 0; i < length; ++i) value[i] = static_cast<byte>(i ^ (i >> 8) ^ tag);
      Bytes written;
      written.appendTag(tag);
      // For length 0 the vector may hand over a null pointer, which is acceptable with a count of
      // zero.
      written.appendLength(static_cast<uint32_t>(length)).add(value.data(), length);
      written.appendTag(0x90);  // a following object must stay untouched

      Bytes read(written);
      // ASSERT ends the test at the first mismatch, as the later reads depend on the position this
      // one leaves.
      ASSERT_EQ(read.readTag(), tag) << "tag " << tag << " length " << length;
      ASSERT_EQ(read.readLength(), static_cast<uint32_t>(length)) << "tag " << tag << " length " << length;
      Bytes readValue = read.extract(length);
      ASSERT_EQ(contents(readValue), value) << "tag " << tag << " length " << length;
      ASSERT_EQ(read.readTag(), 0x90) << "tag " << tag << " length " << length;
      ASSERT_EQ(read.remaining(), 0) << "tag " << tag << " length " << length;
    }
  }
}

}  // namespace

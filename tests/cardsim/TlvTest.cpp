// SPDX-License-Identifier: Apache-2.0
#include "cardsim/Tlv.h"

#include <gtest/gtest.h>

#include "TestHex.h"
#include "cardsim/FormatError.h"

namespace cardsim {
namespace {

using testing::hex;

// Checks the TLV layer below the registration codec, first writing lengths at the borders between
// their forms, then writing objects and reading them back, and last refusing malformed input.
// Lengths up to 127 take one byte; from 128 on, a leading 81 to 84 tells how many length bytes
// follow. The size computed in advance has to agree with the bytes written, as in 128, which gives
// 81 80 and a size of 2.
TEST(CardsimTlv, LengthsAreWrittenInTheShortestForm) {
  const struct {
    size_t length;
    const char* bytes;
  } cases[] = {
      {0, "00"},           {127, "7F"},         {128, "81 80"},          {255, "81 FF"},
      {256, "82 01 00"},   {65535, "82 FF FF"}, {65536, "83 01 00 00"}, {16777215, "83 FF FF FF"},
      {16777216, "84 01 00 00 00"},
  };
  for (const auto& c : cases) {
    ByteVector out;
    tlv::appendLength(out, c.length);
    EXPECT_EQ(out, hex(c.bytes)) << "length " << c.length;
    EXPECT_EQ(tlv::lengthFieldSize(c.length), out.size()) << "length " << c.length;
  }
}

// The objects stand back to back in one stream, so a length misread in one would spoil the tag of
// the next. The cases mix one-byte and two-byte tags with short, 81, 82 and 83 lengths.
TEST(CardsimTlv, ObjectsReadBackAsWritten) {
  const struct {
    uint16_t tag;
    size_t length;
  } cases[] = {{0x80, 0}, {0x78, 127}, {0x9F33, 128}, {0x53, 300}, {0xC9, 70000}};
  ByteVector stream;
  // The fill byte is the low byte of the length, 2C for 300 and 70 for 70000, which tells
  // neighbouring values apart.
  for (const auto& c : cases) tlv::appendObject(stream, c.tag, ByteVector(c.length, static_cast<uint8_t>(c.length)));
  tlv::Reader reader(stream);
  for (const auto& c : cases) {
    ASSERT_FALSE(reader.atEnd()) << "tag " << std::hex << c.tag;
    tlv::Object object = reader.next();
    EXPECT_EQ(object.tag, c.tag);
    EXPECT_EQ(object.valueBytes(), ByteVector(c.length, static_cast<uint8_t>(c.length))) << "tag " << std::hex << c.tag;
  }
  EXPECT_TRUE(reader.atEnd());
}

// The case with five length bytes encodes the small value 1, so it is refused for the size of the
// field and not for the length it states.
TEST(CardsimTlv, MalformedObjectsAreRefused) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"tag cut after its first byte", "9F"},
      {"three-byte tag", "9F 81 05 00"},
      {"no length", "80"},
      {"long length cut short", "80 82 01"},
      {"indefinite length", "80 80"},
      {"five length bytes", "80 85 00 00 00 00 01"},
      {"value past the end", "80 03 AA BB"},
  };
  for (const auto& c : cases) {
    ByteVector bytes = hex(c.bytes);
    // Construction stands outside EXPECT_THROW: a reader has to accept the bytes and refuse them
    // in next().
    tlv::Reader reader(bytes);
    EXPECT_THROW(reader.next(), FormatError) << c.name;
  }
}

}  // namespace
}  // namespace cardsim

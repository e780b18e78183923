// SPDX-License-Identifier: Apache-2.0
// sdReadRegistration: one file triple straight from the card, the limits of its areas, and what
// a failure leaves in the caller's record.

#include <cstring>
#include <vector>

#include "ApiHarness.h"
#include "ReadOutChecks.h"
#include "cardsim/Tlv.h"

namespace {

using RawReadOut = ApiTest;
using cardsim::ByteVector;

// Builds cards whose files have chosen sizes or tags, reads a triple into a record prefilled with
// this value, and takes bytes that still hold it as never written. Types 1, 2 and 3 stand for the
// files ending in 001, 011 and 021. The library stores the D-file, then the E-file, then the
// C-file, so a failure leaves the earlier areas filled and the later ones untouched, which the
// failure tests check field by field.
constexpr uint8_t kUntouched = 0xA5;

// A record whose every byte says "not written".
RawRegistration untouchedRecord() {
  // The fill also covers the length fields, which become 0xA5A5A5A5, a negative number that no
  // stored length can equal.
  RawRegistration record;
  std::memset(&record, kUntouched, sizeof record);
  return record;
}

// A count of 0 gives true, which the check behind a completely filled area needs.
bool untouched(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != kUntouched) return false;
  return true;
}

// Chosen when a single argument is passed; it looks at the object's raw bytes, so a length field
// or the whole record can be tested.
template <typename T>
bool untouched(const T& value) {
  return untouched(reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

// Tag 78 wraps tag 4F: an identifier of 16 bytes gives 18 bytes inside and 20 in all.
ByteVector header(const cardsim::CardImage& image) {
  ByteVector aid, out;
  cardsim::tlv::appendObject(aid, 0x4F, image.aid);
  cardsim::tlv::appendObject(out, 0x78, aid);
  return out;
}

// A registration file whose two data objects take exactly `total` bytes.
ByteVector registrationFileOfSize(const cardsim::CardImage& image, size_t total) {
  ByteVector file = header(image);
  // The length field grows with the value, so this starts from the largest conceivable value and
  // shrinks until everything fits. For a total of 4096 after a 20-byte header it starts at 4075
  // and stops at 4072: 20 + 1 + 3 + 4072. The total must exceed the header by at least one byte,
  // or the unsigned subtraction wraps.
  size_t valueSize = total - file.size() - 1;
  while (file.size() + 1 + cardsim::tlv::lengthFieldSize(valueSize) + valueSize > total) --valueSize;
  cardsim::tlv::appendObject(file, 0x71, ByteVector(valueSize, 0x41));
  return file;
}

// A C-file whose first data object (tag 30) holds `valueSize` bytes, followed by padding.
ByteVector certificateFile(size_t valueSize, uint16_t tag = 0x30) {
  ByteVector file;
  ByteVector value(valueSize);
  // Counting bytes make a shifted copy visible, which a constant fill would hide.
  for (size_t i = 0; i < valueSize; ++i) value[i] = static_cast<uint8_t>(i);
  cardsim::tlv::appendObject(file, tag, value);
  // The padding makes the file longer than its object, so the stored length has to come from the
  // object's header and not from the file size.
  file.insert(file.end(), 8, 0xFF);
  return file;
}

ByteVector area(const uint8_t* bytes, int32_t length) { return ByteVector(bytes, bytes + length); }

TEST_F(RawReadOut, DeliversEachTripleOfTheFullSample) {
  const cardsim::CardImage image = fullSample();
  addReaderWithCard(kReader, image);
  startAndSelect();
  for (const apichecks::RawTriple& t : apichecks::kRawTriples) {
    SCOPED_TRACE(t.type);
    RawRegistration record = untouchedRecord();
    ASSERT_EQ(api.sdReadRegistration(&record, t.type), EK_ERROR_SUCCESS);
    apichecks::expectRawTriple(record, image, t);
    // The D-file area holds 4096 bytes; everything from the stored length to its end must keep the
    // fill value.
    EXPECT_TRUE(untouched(record.dFile + record.dFileLength, 4096 - static_cast<size_t>(record.dFileLength)))
        << "bytes behind the stored length were written";
  }
}

TEST_F(RawReadOut, WorksWithoutACardReadAndLeavesTheCacheAlone) {
  addReaderWithCard(kReader, fullSample());
  startAndSelect();
  RawRegistration record = untouchedRecord();
  ASSERT_EQ(api.sdReadRegistration(&record, 1), EK_ERROR_SUCCESS);
  DocumentData document;
  // The refusal shows that the raw read put nothing into the cache; the success at the end shows
  // that it does not empty a filled one either.
  EXPECT_EQ(api.sdReadDocumentData(&document), EK_ERROR_INVALID_ACCESS);
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.sdReadRegistration(&record, 3), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
}

// cValueSize counts only the value of the first object. With 4096 the whole file has 4 + 4096 + 8
// = 4108 bytes and still fits, because header and padding are not stored.
struct LimitCase {
  const char* name;
  size_t dSize, eSize, cValueSize;
  int32_t status;
  bool dWritten, eWritten, cWritten;
};

TEST_F(RawReadOut, AreaLimitsAreInclusive) {
  const LimitCase cases[] = {
      {"all at their limits", 4096, 1024, 4096, EK_ERROR_SUCCESS, true, true, true},
      {"D-file one byte over", 4097, 10, 10, EK_SCARD_E_INSUFFICIENT_BUFFER, false, false, false},
      {"E-file one byte over", 100, 1025, 10, EK_SCARD_E_INSUFFICIENT_BUFFER, true, false, false},
      {"C-file one byte over", 100, 10, 4097, EK_SCARD_E_INSUFFICIENT_BUFFER, true, true, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    reloadLibrary();
    fakepcsc::reset();
    cardsim::CardImage image = fullSample();
    image.withFile(0xD011, registrationFileOfSize(image, c.dSize));
    image.withFile(0xE011, ByteVector(c.eSize, 0xEE));
    image.withFile(0xC011, certificateFile(c.cValueSize));
    addReaderWithCard(kReader, image);
    startAndSelect();

    RawRegistration record = untouchedRecord();
    ASSERT_EQ(api.sdReadRegistration(&record, 2), c.status);
    EXPECT_EQ(record.dFileLength == static_cast<int32_t>(c.dSize), c.dWritten);
    EXPECT_EQ(untouched(record.dFileLength), !c.dWritten);
    // A D-file that is too long must not be cut to fit: not one byte of its area may change.
    EXPECT_EQ(untouched(record.dFile, sizeof record.dFile), !c.dWritten && c.dSize > 4096);
    EXPECT_EQ(record.eFileLength == static_cast<int32_t>(c.eSize), c.eWritten);
    EXPECT_EQ(untouched(record.eFileLength), !c.eWritten);
    EXPECT_EQ(record.cFileLength == static_cast<int32_t>(c.cValueSize), c.cWritten);
    EXPECT_EQ(untouched(record.cFileLength), !c.cWritten);
    if (c.cWritten) {
      EXPECT_EQ(area(record.cFile, record.cFileLength),
                apichecks::firstObjectValue(certificateFile(c.cValueSize)));
    }
  }
}

TEST_F(RawReadOut, CFileValueComesWithoutItsHeader) {
  cardsim::CardImage image = fullSample();
  image.withFile(0xC001, certificateFile(256));  // 30 82 01 00 and 256 bytes
  addReaderWithCard(kReader, image);
  startAndSelect();
  RawRegistration record = untouchedRecord();
  ASSERT_EQ(api.sdReadRegistration(&record, 1), EK_ERROR_SUCCESS);
  ASSERT_EQ(record.cFileLength, 256);
  // Each byte equals its index, so the first is 00 and the last FF; had the header been copied
  // too, the first would be 30.
  EXPECT_EQ(record.cFile[0], 0x00);
  EXPECT_EQ(record.cFile[255], 0xFF);
}

TEST_F(RawReadOut, CFileNotStartingWithASequenceIsBadFormatAfterDAndEWereStored) {
  cardsim::CardImage image = fullSample();
  image.withFile(0xC021, certificateFile(40, 0x31));
  addReaderWithCard(kReader, image);
  startAndSelect();
  RawRegistration record = untouchedRecord();
  EXPECT_EQ(api.sdReadRegistration(&record, 3), EK_ERROR_BAD_FORMAT);
  EXPECT_GT(record.dFileLength, 0);
  // The E-file is delivered whole, without any unwrapping, so it is compared with the complete
  // file content.
  EXPECT_EQ(area(record.eFile, record.eFileLength), image.files.at(0xE021).content);
  EXPECT_TRUE(untouched(record.cFileLength));
  EXPECT_TRUE(untouched(record.cFile, sizeof record.cFile));
}

TEST_F(RawReadOut, EmptyReaderAndMissingFiles) {
  addReader("Empty");
  cardsim::CardImage image = fullSample();
  image.files.erase(0xE001);
  addReaderWithCard(kReader, image);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  RawRegistration record = untouchedRecord();
  ASSERT_EQ(api.SelectReader("Empty"), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.sdReadRegistration(&record, 1), EK_SCARD_E_NO_SMARTCARD);
  // Nothing was written, so the same record can serve for the second reader.
  EXPECT_TRUE(untouched(record));
  ASSERT_EQ(api.SelectReader(kReader), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.sdReadRegistration(&record, 1), EK_SCARD_E_CARD_UNSUPPORTED);
  // The D-file was stored before the missing E-file ended the read.
  EXPECT_FALSE(untouched(record.dFileLength));
  EXPECT_TRUE(untouched(record.eFileLength));
}

}  // namespace

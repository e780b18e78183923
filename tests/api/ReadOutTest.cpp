// SPDX-License-Identifier: Apache-2.0
// The three read-outs of the cache: every area at its offset, dates day first, zero fill, areas
// filled exactly or overfilled, and values with zero bytes inside.

#include <cstring>
#include <vector>

#include "ApiHarness.h"
#include "ReadOutChecks.h"
#include "cardsim/RegistrationCodec.h"

namespace {

using ReadOut = ApiTest;
using apichecks::expectAllReadOuts;
using apichecks::lengthAt;
using apichecks::readStructure;
using cardsim::ByteVector;

// A card whose D001 holds the fields of the full sample with some of them replaced.
cardsim::CardImage fullSampleWithD001(const cardsim::FieldValues& changes) {
  cardsim::CardImage image = fullSample();
  cardsim::DecodedRegistration d001 =
      cardsim::decodeRegistrationFile(0xD001, image.files.at(0xD001).content);
  // Fields not named in changes keep the sample's values, so a test can still compare the
  // neighbours of a replaced field with the full sample.
  for (const auto& [name, value] : changes) d001.fields[name] = value;
  image.withRegistration(0xD001, cardsim::RegistrationContent{d001.fields, 0});
  return image;
}

// A C string passed here ends at its first zero byte, which is why the cases with zeros inside are
// written as byte lists.
ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

TEST_F(ReadOut, FullSampleAreaByArea) {
  readFullSample();
  expectAllReadOuts(api, fullSample());
}

TEST_F(ReadOut, MinimalSampleLeavesAbsentElementsEmptyAndAbsentDatesZero) {
  const cardsim::CardImage image = minimalSample();
  addReaderWithCard(kReader, image);
  startAndSelect();
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  expectAllReadOuts(api, image);
  // The minimal card has no registration date: the read-out says 00.00.0000.
  DocumentData document;
  ASSERT_EQ(api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
  EXPECT_EQ(areaText(document.registrationDate, document.registrationDateLength), "00.00.0000");
  // An absent text element has length 0, whereas the absent date above still yields ten
  // characters.
  EXPECT_EQ(document.element9F33Length, 0);
}

TEST_F(ReadOut, WithoutACardReadEveryReadOutIsRefusedAndZeroed) {
  // Nothing was started or selected here, so the refusal comes from the empty cache alone.
  apichecks::expectReadOutsRefused(api);
}

struct TextCase {
  const char* name;
  ByteVector registrationNumber;
  std::string expected;  // what the 20-byte area holds
};

TEST_F(ReadOut, TextAreasAreFilledExactlyCutOrKeepInnerZeros) {
  // Only zeros at the end are dropped: 41 42 00 00 gives length 2, but 41 42 00 00 43 keeps all
  // five bytes. The 25 letters up to Y are cut after T, the twentieth. The expected string with
  // zeros needs its explicit count of 5, or it would end after AB.
  const TextCase cases[] = {
      {"fills the area exactly", bytesOf("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOPQRST"},
      {"longer than the area is cut", bytesOf("ABCDEFGHIJKLMNOPQRSTUVWXY"), "ABCDEFGHIJKLMNOPQRST"},
      {"zero bytes inside are kept", {'A', 'B', 0, 0, 'C'}, std::string("AB\0\0C", 5)},
      {"trailing zero bytes are dropped", {'A', 'B', 0, 0}, "AB"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    reloadLibrary();
    fakepcsc::reset();
    addReaderWithCard(kReader, fullSampleWithD001({{"registrationNumber", c.registrationNumber}}));
    startAndSelect();
    ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
    // Read as plain bytes, so that the layout is tested by offset: the area takes 448 to 467, its
    // length field 468 to 471, and the next area starts at 472 with its length at 492.
    std::vector<uint8_t> vehicle = readStructure<VehicleData>(api.sdReadVehicleData);
    EXPECT_EQ(lengthAt(vehicle, 468), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vehicle.data() + 448), c.expected.size()),
              c.expected);
    // The neighbour behind the length field is untouched by a cut value.
    const std::string power = apichecks::registrationField(fullSample(), 0xD001, "maximumNetPower");
    EXPECT_EQ(lengthAt(vehicle, 492), static_cast<int32_t>(power.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vehicle.data() + 472), power.size()), power);
  }
}

struct DateCase {
  const char* cardText;
  const char* hostText;
};

TEST_F(ReadOut, DatesAreHandedOutDayFirstInTheFormTheCardUsed) {
  // Eight digits, dashed or not, give dots and a four-digit year. Ten digits before the Z hold a
  // two-digit year, so 09 01 31 10 20 becomes 31-01-09 with dashes; in both timed forms the time
  // is dropped.
  const DateCase cases[] = {
      {"20090131", "31.01.2009"},
      {"2009-01-31", "31.01.2009"},
      {"0901311020Z", "31-01-09"},
      {"20090131102030Z", "31.01.2009"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.cardText);
    reloadLibrary();
    fakepcsc::reset();
    addReaderWithCard(kReader, fullSampleWithD001({{"registrationDate", bytesOf(c.cardText)}}));
    startAndSelect();
    ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
    DocumentData document;
    ASSERT_EQ(api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
    EXPECT_EQ(areaText(document.registrationDate, document.registrationDateLength), c.hostText);
    // The short form fills only 8 bytes where the others fill 10, and the rest must be zero.
    EXPECT_TRUE(zeroAfter(document.registrationDate, document.registrationDateLength));
  }
}

TEST_F(ReadOut, CacheSurvivesCleanupAndRawReadOut) {
  readFullSample();
  ASSERT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  RawRegistration raw;
  // The reader is not selected again, because SelectReader would forget the card read; the
  // selection made before sdCleanup still serves.
  ASSERT_EQ(api.sdReadRegistration(&raw, 2), EK_ERROR_SUCCESS);
  expectAllReadOuts(api, fullSample());
}

}  // namespace

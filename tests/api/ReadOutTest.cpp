// The three read-outs of the cache: every area at its offset, dates day first, zero fill, areas
// filled exactly or overfilled, and values with zero bytes inside.

#include <cstring>
#include <vector>

#include "ApiHarness.h"
#include "cardsim/RegistrationCodec.h"

namespace {

using ReadOut = ApiTest;
using cardsim::ByteVector;

enum class Kind { Text, Date };

// One item of a read-out structure, at the offsets the host sees.
struct Item {
  const char* field;
  uint16_t file;
  size_t offset;
  size_t size;
  size_t lengthOffset;
  Kind kind;
};

const std::vector<Item> kDocumentItems = {
    {"element9F33", 0xD001, 0, 52, 52, Kind::Text},
    {"element9F35", 0xD001, 56, 52, 108, Kind::Text},
    {"element9F36", 0xD001, 112, 52, 164, Kind::Text},
    {"element9F38", 0xD001, 168, 32, 200, Kind::Text},
    {"registrationDate", 0xD001, 204, 16, 220, Kind::Date},
    {"validUntilDate", 0xD001, 224, 16, 240, Kind::Date},
    {"elementC9", 0xD031, 244, 20, 264, Kind::Text},
};

const std::vector<Item> kVehicleItems = {
    {"firstRegistrationDate", 0xD001, 0, 16, 16, Kind::Date},
    {"elementC5", 0xD021, 20, 8, 28, Kind::Text},
    {"make", 0xD001, 32, 100, 132, Kind::Text},
    {"vehicleType", 0xD001, 136, 100, 236, Kind::Text},
    {"commercialDescription", 0xD001, 240, 100, 340, Kind::Text},
    {"vehicleIdentificationNumber", 0xD001, 344, 100, 444, Kind::Text},
    {"registrationNumber", 0xD001, 448, 20, 468, Kind::Text},
    {"maximumNetPower", 0xD001, 472, 20, 492, Kind::Text},
    {"engineCapacity", 0xD001, 496, 20, 516, Kind::Text},
    {"fuelType", 0xD001, 520, 100, 620, Kind::Text},
    {"powerWeightRatio", 0xD001, 624, 20, 644, Kind::Text},
    {"massInService", 0xD001, 648, 20, 668, Kind::Text},
    {"maximumLadenMass", 0xD001, 672, 20, 692, Kind::Text},
    {"typeApprovalNumber", 0xD001, 696, 52, 748, Kind::Text},
    {"numberOfSeats", 0xD001, 752, 20, 772, Kind::Text},
    {"numberOfStandingPlaces", 0xD001, 776, 20, 796, Kind::Text},
    {"engineIdNumber", 0xD011, 800, 100, 900, Kind::Text},
    {"numberOfAxles", 0xD011, 904, 20, 924, Kind::Text},
    {"vehicleCategory", 0xD011, 928, 52, 980, Kind::Text},
    {"colour", 0xD011, 984, 52, 1036, Kind::Text},
    {"elementC1", 0xD021, 1040, 200, 1240, Kind::Text},
    {"elementC4", 0xD021, 1244, 20, 1264, Kind::Text},
};

const std::vector<Item> kPersonalItems = {
    {"elementC2", 0xD021, 0, 20, 20, Kind::Text},
    {"holderSurname", 0xD001, 24, 100, 124, Kind::Text},
    {"holderOtherNames", 0xD001, 128, 100, 228, Kind::Text},
    {"holderAddress", 0xD001, 232, 200, 432, Kind::Text},
    {"elementC3", 0xD021, 436, 20, 456, Kind::Text},
    {"personA9Surname", 0xD011, 460, 100, 560, Kind::Text},
    {"personA9OtherNames", 0xD011, 564, 100, 664, Kind::Text},
    {"personA9Address", 0xD011, 668, 200, 868, Kind::Text},
};

int32_t lengthAt(const std::vector<uint8_t>& structure, size_t offset) {
  int32_t value;
  std::memcpy(&value, structure.data() + offset, sizeof value);
  return value;
}

// "20090131" as the host sees it: "31.01.2009". Absent: "00.00.0000".
std::string dayFirst(const std::string& cardText) {
  if (cardText.empty()) return "00.00.0000";
  return cardText.substr(6, 2) + "." + cardText.substr(4, 2) + "." + cardText.substr(0, 4);
}

// Every item of a structure holds the image's value (dates day first), zero-filled behind it.
void expectItems(const std::vector<uint8_t>& structure, const std::vector<Item>& items,
                 const cardsim::CardImage& image) {
  for (const Item& item : items) {
    std::string value = ApiTest::field(image, item.file, item.field);
    if (item.kind == Kind::Date) value = dayFirst(value);
    const int32_t length = lengthAt(structure, item.lengthOffset);
    ASSERT_EQ(length, static_cast<int32_t>(value.size())) << item.field;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(structure.data() + item.offset), value.size()),
              value)
        << item.field;
    for (size_t i = value.size(); i < item.size; ++i)
      ASSERT_EQ(structure[item.offset + i], 0) << item.field << " byte " << i;
  }
}

template <typename Structure, typename Export>
std::vector<uint8_t> readStructure(Export read, int32_t expectedStatus = EK_ERROR_SUCCESS) {
  std::vector<uint8_t> bytes(sizeof(Structure), 0xCC);
  EXPECT_EQ(read(reinterpret_cast<Structure*>(bytes.data())), expectedStatus);
  return bytes;
}

void expectAllReadOuts(const Exports& api, const cardsim::CardImage& image) {
  expectItems(readStructure<DocumentData>(api.sdReadDocumentData), kDocumentItems, image);
  expectItems(readStructure<VehicleData>(api.sdReadVehicleData), kVehicleItems, image);
  expectItems(readStructure<PersonalData>(api.sdReadPersonalData), kPersonalItems, image);
}

// A card whose D001 holds the fields of the full sample with some of them replaced.
cardsim::CardImage fullSampleWithD001(const cardsim::FieldValues& changes) {
  cardsim::CardImage image = fullSample();
  cardsim::DecodedRegistration d001 =
      cardsim::decodeRegistrationFile(0xD001, image.files.at(0xD001).content);
  for (const auto& [name, value] : changes) d001.fields[name] = value;
  image.withRegistration(0xD001, cardsim::RegistrationContent{d001.fields, 0});
  return image;
}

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
  EXPECT_EQ(document.element9F33Length, 0);
}

TEST_F(ReadOut, WithoutACardReadEveryReadOutIsRefusedAndZeroed) {
  EXPECT_EQ(readStructure<DocumentData>(api.sdReadDocumentData, EK_ERROR_INVALID_ACCESS),
            std::vector<uint8_t>(sizeof(DocumentData), 0));
  EXPECT_EQ(readStructure<VehicleData>(api.sdReadVehicleData, EK_ERROR_INVALID_ACCESS),
            std::vector<uint8_t>(sizeof(VehicleData), 0));
  EXPECT_EQ(readStructure<PersonalData>(api.sdReadPersonalData, EK_ERROR_INVALID_ACCESS),
            std::vector<uint8_t>(sizeof(PersonalData), 0));
}

struct TextCase {
  const char* name;
  ByteVector registrationNumber;
  std::string expected;  // what the 20-byte area holds
};

TEST_F(ReadOut, TextAreasAreFilledExactlyCutOrKeepInnerZeros) {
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
    std::vector<uint8_t> vehicle = readStructure<VehicleData>(api.sdReadVehicleData);
    EXPECT_EQ(lengthAt(vehicle, 468), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vehicle.data() + 448), c.expected.size()),
              c.expected);
    // The neighbour behind the length field is untouched by a cut value.
    const std::string power = ApiTest::field(fullSample(), 0xD001, "maximumNetPower");
    EXPECT_EQ(lengthAt(vehicle, 492), static_cast<int32_t>(power.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vehicle.data() + 472), power.size()), power);
  }
}

struct DateCase {
  const char* cardText;
  const char* hostText;
};

TEST_F(ReadOut, DatesAreHandedOutDayFirstInTheFormTheCardUsed) {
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
    EXPECT_TRUE(zeroAfter(document.registrationDate, document.registrationDateLength));
  }
}

TEST_F(ReadOut, CacheSurvivesCleanupAndRawReadOut) {
  readFullSample();
  ASSERT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  RawRegistration raw;
  ASSERT_EQ(api.sdReadRegistration(&raw, 2), EK_ERROR_SUCCESS);
  expectAllReadOuts(api, fullSample());
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
#include "ReadOutChecks.h"

#include <cstring>

#include "cardsim/RegistrationCodec.h"
#include "cardsim/Tlv.h"

namespace apichecks {

using cardsim::ByteVector;

// Compares the library's read-outs with values decoded from the card image. The tables give the
// source file and byte position of each item; expectItems walks a table over the bytes from
// readStructure, and registrationField supplies the expected value. Raw triples are checked apart
// from that, against pieces cut by firstTwoObjects and firstObjectValue. In the tables a length
// directly follows its value area and takes four bytes: the first value lies at 0 with 52 bytes,
// its length at 52, and the next value at 56.
const std::vector<Item> kDocumentItems = {
    {"element9F33", 0xD001, 0, 52, 52, Kind::Text},
    {"element9F35", 0xD001, 56, 52, 108, Kind::Text},
    {"element9F36", 0xD001, 112, 52, 164, Kind::Text},
    {"element9F38", 0xD001, 168, 32, 200, Kind::Text},
    {"registrationDate", 0xD001, 204, 16, 220, Kind::Date},
    {"validUntilDate", 0xD001, 224, 16, 240, Kind::Date},
    {"elementC9", 0xD031, 244, 20, 264, Kind::Text},
};

// Rows follow the offsets of the structure, not the files: elementC5 from 0xD021 stands between
// two items of 0xD001.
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

// The last length lies at 868, so the rows span 872 bytes. A change to one size moves every offset
// after it.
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

// The files of a type share their low byte: type 2 takes 0xD011, 0xE011 and 0xC011.
const RawTriple kRawTriples[3] = {
    {1, 0xD001, 0xE001, 0xC001}, {2, 0xD011, 0xE011, 0xC011}, {3, 0xD021, 0xE021, 0xC021}};

// Decodes the file anew on each call. An absent file and an absent field give the same empty
// string, so a text item is then expected with length 0.
std::string registrationField(const cardsim::CardImage& image, uint16_t fileId,
                              const std::string& name) {
  auto file = image.files.find(fileId);
  if (file == image.files.end()) return {};
  cardsim::DecodedRegistration decoded =
      cardsim::decodeRegistrationFile(fileId, file->second.content);
  auto value = decoded.fields.find(name);
  if (value == decoded.fields.end()) return {};
  return std::string(value->second.begin(), value->second.end());
}

// Needs the eight characters of year, month and day; with fewer than six, substr throws. An absent
// date still gives ten characters, so expectItems wants length 10 for it, not 0.
std::string dayFirst(const std::string& cardText) {
  if (cardText.empty()) return "00.00.0000";
  return cardText.substr(6, 2) + "." + cardText.substr(4, 2) + "." + cardText.substr(0, 4);
}

// Copied with memcpy because a position in a byte vector need not be aligned for an int32_t. The
// value is in host byte order, and offset + 4 must not pass the end of structure.
int32_t lengthAt(const std::vector<uint8_t>& structure, size_t offset) {
  int32_t value;
  std::memcpy(&value, structure.data() + offset, sizeof value);
  return value;
}

void expectItems(const std::vector<uint8_t>& structure, const std::vector<Item>& items,
                 const cardsim::CardImage& image) {
  for (const Item& item : items) {
    std::string value = registrationField(image, item.file, item.field);
    if (item.kind == Kind::Date) value = dayFirst(value);
    const int32_t length = lengthAt(structure, item.lengthOffset);
    // A wrong length ends the check of this structure, so the comparisons below work with a length
    // that both sides agree on.
    ASSERT_EQ(length, static_cast<int32_t>(value.size())) << item.field;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(structure.data() + item.offset), value.size()),
              value)
        << item.field;
    // readStructure fills the buffer with 0xCC beforehand, so a byte the library did not write
    // shows up here. In a 16-byte date area the ten characters leave bytes 10 to 15 to be zero.
    for (size_t i = value.size(); i < item.size; ++i)
      ASSERT_EQ(structure[item.offset + i], 0) << item.field << " byte " << i;
  }
}

// A fatal failure leaves only the expectItems call it happens in, so the other structures are
// still checked.
void expectAllReadOuts(const Exports& api, const cardsim::CardImage& image) {
  expectItems(readStructure<DocumentData>(api.sdReadDocumentData), kDocumentItems, image);
  expectItems(readStructure<VehicleData>(api.sdReadVehicleData), kVehicleItems, image);
  expectItems(readStructure<PersonalData>(api.sdReadPersonalData), kPersonalItems, image);
}

// The buffers start out as 0xCC, so zeros show that the library cleared the structure although it
// refused the call.
void expectReadOutsRefused(const Exports& api) {
  EXPECT_EQ(readStructure<DocumentData>(api.sdReadDocumentData, EK_ERROR_INVALID_ACCESS),
            std::vector<uint8_t>(sizeof(DocumentData), 0));
  EXPECT_EQ(readStructure<VehicleData>(api.sdReadVehicleData, EK_ERROR_INVALID_ACCESS),
            std::vector<uint8_t>(sizeof(VehicleData), 0));
  EXPECT_EQ(readStructure<PersonalData>(api.sdReadPersonalData, EK_ERROR_INVALID_ACCESS),
            std::vector<uint8_t>(sizeof(PersonalData), 0));
}

// Tags and values are kept but the lengths are encoded again, so the result can be shorter than
// the same objects in the file. The file must hold at least two objects.
ByteVector firstTwoObjects(const ByteVector& file) {
  cardsim::tlv::Reader reader(file);
  ByteVector objects;
  for (int i = 0; i < 2; ++i) {
    const cardsim::tlv::Object object = reader.next();
    cardsim::tlv::appendObject(objects, object.tag, object.valueBytes());
  }
  return objects;
}

ByteVector firstObjectValue(const ByteVector& file) {
  cardsim::tlv::Reader reader(file);
  return reader.next().valueBytes();
}

void expectRawTriple(const RawRegistration& record, const cardsim::CardImage& image,
                     const RawTriple& triple) {
  // A length that does not fit the area gives an empty vector instead of a read past its end.
  auto area = [](const uint8_t* bytes, int32_t length, size_t size) {
    if (length < 0 || static_cast<size_t>(length) > size) return ByteVector{};
    return ByteVector(bytes, bytes + length);
  };
  SCOPED_TRACE("raw read-out of type " + std::to_string(triple.type));
  // at throws when the image lacks a file, so the triple must be one that the image has in full.
  // Only the e file is compared whole; d and c are cut from theirs.
  const ByteVector d = firstTwoObjects(image.files.at(triple.d).content);
  const ByteVector& e = image.files.at(triple.e).content;
  const ByteVector c = firstObjectValue(image.files.at(triple.c).content);
  ASSERT_EQ(record.dFileLength, static_cast<int32_t>(d.size()));
  ASSERT_EQ(record.eFileLength, static_cast<int32_t>(e.size()));
  ASSERT_EQ(record.cFileLength, static_cast<int32_t>(c.size()));
  EXPECT_EQ(area(record.dFile, record.dFileLength, sizeof record.dFile), d);
  EXPECT_EQ(area(record.eFile, record.eFileLength, sizeof record.eFile), e);
  EXPECT_EQ(area(record.cFile, record.cFileLength, sizeof record.cFile), c);
}

}  // namespace apichecks

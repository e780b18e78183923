// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the read-outs of a card must hold, from the card image it was made of: every item of the
// three structures at the offset the host sees, and the file triples of the raw read-out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ApiExports.h"
#include "cardsim/CardImage.h"

namespace apichecks {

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

extern const std::vector<Item> kDocumentItems;
extern const std::vector<Item> kVehicleItems;
extern const std::vector<Item> kPersonalItems;

// The value a field of a registration file of the image holds ("" when absent).
std::string registrationField(const cardsim::CardImage& image, uint16_t fileId,
                              const std::string& name);

// "20090131" as the host sees it: "31.01.2009". Absent: "00.00.0000".
std::string dayFirst(const std::string& cardText);

int32_t lengthAt(const std::vector<uint8_t>& structure, size_t offset);

// Every item of a structure holds the image's value (dates day first), zero-filled behind it.
void expectItems(const std::vector<uint8_t>& structure, const std::vector<Item>& items,
                 const cardsim::CardImage& image);

// Calls a read-out on a structure full of 0xCC and returns its bytes.
template <typename Structure, typename Export>
std::vector<uint8_t> readStructure(Export read, int32_t expectedStatus = EK_ERROR_SUCCESS) {
  std::vector<uint8_t> bytes(sizeof(Structure), 0xCC);
  EXPECT_EQ(read(reinterpret_cast<Structure*>(bytes.data())), expectedStatus);
  return bytes;
}

// All three read-outs succeed and hold the image's values.
void expectAllReadOuts(const Exports& api, const cardsim::CardImage& image);
// All three read-outs refuse with 12 and leave their structures all zeros.
void expectReadOutsRefused(const Exports& api);

// A type of the raw read-out and the files it delivers.
struct RawTriple {
  int32_t type;
  uint16_t d, e, c;
};
extern const RawTriple kRawTriples[3];

// The card file's first two data objects written again in the shortest length form, as the raw
// read-out delivers a registration file.
cardsim::ByteVector firstTwoObjects(const cardsim::ByteVector& file);
// The value bytes of the file's first data object.
cardsim::ByteVector firstObjectValue(const cardsim::ByteVector& file);

// The record holds the triple's three files of the image, each area with its exact length.
void expectRawTriple(const RawRegistration& record, const cardsim::CardImage& image,
                     const RawTriple& triple);

}  // namespace apichecks

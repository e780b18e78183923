// SPDX-License-Identifier: Apache-2.0
#pragma once

// Writes a registration file as a card holds it (header template 78 with the application
// identifier, then the data template) and reads one back into its fields.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cardsim/SimulatedCard.h"

namespace cardsim {

// Field name -> value bytes. A present field with no bytes is written as an empty element.
using FieldValues = std::map<std::string, ByteVector>;

struct RegistrationContent {
  FieldValues fields;
  uint16_t dataTemplate = 0;  // 0: the file's usual data template tag
};

// Elements and templates follow the field table's order, lengths in minimal form; a template is
// written only when one of its fields is present. Throws FormatError for a field name the file
// does not have.
ByteVector encodeRegistrationFile(uint16_t fileId, const RegistrationContent& content, const ByteVector& aid);

struct DecodedRegistration {
  ByteVector applicationIdentifier;
  uint16_t dataTemplate = 0;
  FieldValues fields;
  std::vector<uint16_t> skippedTags;  // top-level elements unknown to D021 or D031
  size_t paddingLength = 0;  // bytes of one repeated value after the data template
  uint8_t paddingByte = 0;
};

// Strict BER walk driven by the field table. A repeated element keeps its later value. Throws
// FormatError for malformed data, for elements outside the table (D001, D011 and inside
// templates) and for trailing bytes that are not one repeated value.
DecodedRegistration decodeRegistrationFile(uint16_t fileId, const ByteVector& file);

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The field table of the four registration files: field name -> path of tags from the file's
// data template. One table drives the encoder, the decoder and the image reader.

#include <cstdint>
#include <string>
#include <vector>

namespace cardsim {

enum class FieldKind {
  Text,  // bytes as the card stores them
  Date,  // a date text as the card stores it, e.g. "20090131"
  Byte,  // exactly one value byte
};

struct FieldSpec {
  std::string name;
  FieldKind kind;
  std::vector<uint16_t> path;  // enclosing templates, then the element's own tag
};

struct RegistrationLayout {
  uint16_t fileId;
  uint16_t dataTemplate;  // the tag this file's data template usually carries
  bool skipsUnknownElements;  // the library skips top-level elements it does not know
  std::vector<FieldSpec> fields;  // in the order they are written to the card

  const FieldSpec* find(const std::string& name) const;
};

// Null for files that are not registration files.
const RegistrationLayout* registrationLayout(uint16_t fileId);

// D001, D011, D021, D031.
const std::vector<uint16_t>& registrationFileIds();

// The header template and its application identifier element.
constexpr uint16_t kHeaderTemplateTag = 0x78;
constexpr uint16_t kApplicationIdentifierTag = 0x4F;

}  // namespace cardsim

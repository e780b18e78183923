// SPDX-License-Identifier: Apache-2.0
#pragma once

// One table per read-out structure: label, harmonised code and where the field lies. The text
// and the JSON output both walk these tables, so they always show the same fields.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "eKestrelAPI.h"

namespace ekcore {

struct FieldSpec {
  const char* key;    // the field's name in eKestrelAPI.h, also its JSON key
  const char* code;   // harmonised code, "" when the field has none
  const char* label;  // readable name
  size_t areaOffset;
  size_t areaSize;
  size_t lengthOffset;
  bool isDate;
};

struct SectionSpec {
  const char* key;    // JSON key of the section
  const char* title;  // heading of the text output
  const FieldSpec* fields;
  size_t fieldCount;
};

extern const SectionSpec kDocumentSection;
extern const SectionSpec kVehicleSection;
extern const SectionSpec kPersonalSection;

// The bytes stored in an area of a structure; a length field is trusted only within its area.
std::string_view storedBytes(const void* area, size_t areaSize, int32_t length);

// The stored bytes of a field of a structure of the section's type.
std::string_view fieldBytes(const void* structure, const FieldSpec& field);

// Absent means length 0, or for a date the text of a date that was not on the card.
bool isPresent(const FieldSpec& field, std::string_view bytes);

struct PresentField {
  const FieldSpec* field;
  std::string_view bytes;
};

// The fields of one structure that hold a value, in table order.
std::vector<PresentField> presentFields(const SectionSpec& section, const void* structure);

// The three structures of one card, each paired with its section.
struct CardData {
  DocumentData document;
  VehicleData vehicle;
  PersonalData personal;
};

struct SectionData {
  const SectionSpec* section;
  const void* structure;
};

std::vector<SectionData> sectionsOf(const CardData& card);

}  // namespace ekcore

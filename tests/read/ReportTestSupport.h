// SPDX-License-Identifier: Apache-2.0
#pragma once

// Builds read-out structures by field name, as the library would fill them.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "CardFields.h"

namespace ekcore {

inline const FieldSpec& fieldNamed(const SectionSpec& section, const std::string& key) {
  for (size_t i = 0; i < section.fieldCount; ++i) {
    if (key == section.fields[i].key) return section.fields[i];
  }
  throw std::invalid_argument("no field " + key);
}

// Stores bytes (cut to the area, as the library does) and the given length.
inline void setField(void* structure, const FieldSpec& field, const std::string& bytes,
                     int32_t length) {
  auto* base = static_cast<char*>(structure);
  std::memcpy(base + field.areaOffset, bytes.data(), std::min(bytes.size(), field.areaSize));
  std::memcpy(base + field.lengthOffset, &length, sizeof length);
}

inline void setField(void* structure, const SectionSpec& section, const std::string& key,
                     const std::string& bytes) {
  setField(structure, fieldNamed(section, key), bytes, static_cast<int32_t>(bytes.size()));
}

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A RawRegistration filled from fuzz fields: each area takes what fits of its field, and its
// length field is the one the input gives (four bytes, high byte first, so that negative ones
// occur) or else the true length.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "eKestrelAPI.h"

namespace fuzz::record {

// The index-th length of lengths, or trueLength when lengths does not hold it.
inline int32_t lengthField(const ByteVector& lengths, size_t index, size_t trueLength) {
  if (lengths.size() < 4 * (index + 1)) return static_cast<int32_t>(trueLength);
  const uint8_t* at = lengths.data() + 4 * index;
  return static_cast<int32_t>(uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3]);
}

template <size_t N>
size_t fill(uint8_t (&area)[N], const ByteVector& value) {
  const size_t count = value.size() < N ? value.size() : N;
  if (count > 0) std::memcpy(area, value.data(), count);
  return count;
}

// What an area's length field lets the library read: within the area only.
template <size_t N>
ByteVector trusted(const uint8_t (&area)[N], int32_t length) {
  const size_t stored = length < 0 ? 0 : static_cast<size_t>(length) < N ? static_cast<size_t>(length) : N;
  return ByteVector(area, area + stored);
}

// The record of one triple (zeroed first); lengths from index first on (D, E, C).
inline void fillRecord(RawRegistration& record, const ByteVector& dFile, const ByteVector& eFile,
                       const ByteVector& cFile, const ByteVector& lengths, size_t first = 0) {
  std::memset(&record, 0, sizeof record);
  record.dFileLength = lengthField(lengths, first, fill(record.dFile, dFile));
  record.eFileLength = lengthField(lengths, first + 1, fill(record.eFile, eFile));
  record.cFileLength = lengthField(lengths, first + 2, fill(record.cFile, cFile));
}

// A C-file's value as a certificate, with the tag 30 and two length bytes the library puts back.
inline ByteVector certificateDer(const ByteVector& value) {
  ByteVector der{0x30, 0x82, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
  der.insert(der.end(), value.begin(), value.end());
  return der;
}

}  // namespace fuzz::record

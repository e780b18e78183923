// SPDX-License-Identifier: Apache-2.0
#pragma once

// The input of the verify harness: a choice byte, then five fields, each a two-byte length (high
// byte first) and that many bytes. A field the input does not hold is empty.
//
//   signature     the E-file as stored
//   certificate   the value of the C-file's first data object (the certificate without 30 len)
//   signed data   the registration data
//   anchor file   the content of a trust anchor file (DER, or PEM with any number of blocks)
//   lengths       for ekvVerifyRegistration: the three length fields of the record (D, E, C; four
//                 bytes each, high byte first, so that negative ones occur); missing ones are the
//                 true lengths
//
// Choice bits:
//   0  the certificate (rebuilt as the library does) is its own trust anchor
//   1  every certificate the anchor file holds is added alone (and must be accepted)
//   2  the anchor file is written to disk and added by its path (bit 3: the folder holding it)
//   4  the triple goes through ekvVerifyRegistration as a RawRegistration as well
//
// Each field carries its own length, so that a mutation of one leaves the others intact: the
// harness's mutator changes one field at a time and writes the lengths anew.

#include <array>
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"

namespace fuzz::verify {

enum Field : size_t { kSignature, kCertificate, kSignedData, kAnchorFile, kLengths, kFieldCount };

enum Choice : uint8_t {
  kCertificateAsAnchor = 0x01,
  kAnchorFileCertificates = 0x02,
  kAnchorFilePath = 0x04,
  kAnchorFolder = 0x08,
  kRegistrationRecord = 0x10,
};

constexpr size_t kMaxFieldSize = 0xFFFF;

struct Input {
  uint8_t choice = 0;
  std::array<ByteVector, kFieldCount> fields;

  static Input parse(const uint8_t* data, size_t size) {
    FuzzInput reader(data, size);
    Input input;
    input.choice = reader.byte();
    for (ByteVector& field : input.fields) field = reader.bytes(reader.u16());
    return input;
  }

  // Fields after the last non-empty one are left out.
  ByteVector bytes() const {
    size_t count = kFieldCount;
    while (count > 0 && fields[count - 1].empty()) --count;
    ByteVector out{choice};
    for (size_t i = 0; i < count; ++i) {
      const size_t size = fields[i].size() < kMaxFieldSize ? fields[i].size() : kMaxFieldSize;
      out.push_back(static_cast<uint8_t>(size >> 8));
      out.push_back(static_cast<uint8_t>(size));
      out.insert(out.end(), fields[i].begin(), fields[i].begin() + static_cast<ptrdiff_t>(size));
    }
    return out;
  }
};

}  // namespace fuzz::verify

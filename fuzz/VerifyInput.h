// SPDX-License-Identifier: Apache-2.0
#pragma once

// The input of the verify harness: a choice byte, then five length-prefixed fields.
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
// Each field carries its own length (fuzz/FieldInput.h), so that a mutation of one leaves the
// others intact.

#include <cstddef>
#include <cstdint>

#include "FieldInput.h"

namespace fuzz::verify {

enum Field : size_t { kSignature, kCertificate, kSignedData, kAnchorFile, kLengths, kFieldCount };

enum Choice : uint8_t {
  kCertificateAsAnchor = 0x01,
  kAnchorFileCertificates = 0x02,
  kAnchorFilePath = 0x04,
  kAnchorFolder = 0x08,
  kRegistrationRecord = 0x10,
};

using Input = FieldInput<kFieldCount>;

}  // namespace fuzz::verify

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The input of the verdict harness: a choice byte, then eleven length-prefixed fields
// (fuzz/FieldInput.h):
//
//   0-8   the areas of the card's three records, as sdReadRegistration fills them: triple 1's
//         D-file (the registration data), E-file (as stored) and C-file value, then triple 2's,
//         then triple 3's
//   9     the content of a trust anchor file (DER, or PEM with any number of blocks)
//   10    the records' length fields: D, E, C of triple 1, then of 2 and 3 (four bytes each, high
//         byte first); missing ones are the true lengths
//
// Choice bits:
//   0     every certificate the anchor file holds is a trust anchor
//   1-3   the certificate of triple 1, 2, 3 (rebuilt as the library does) is a trust anchor
// With any of them set, anchors are given: the triples are checked against a trust set and the
// verdict is told so, as the verified read does when its caller gave anchors.

#include <cstddef>
#include <cstdint>

#include "FieldInput.h"

namespace fuzz::verdict {

constexpr size_t kTriples = 3;

enum TripleFile : size_t { kDFile, kEFile, kCFile, kFilesPerTriple };

enum Field : size_t { kAnchorFile = kTriples * kFilesPerTriple, kLengths, kFieldCount };

constexpr size_t field(size_t triple, TripleFile file) { return triple * kFilesPerTriple + file; }

enum Choice : uint8_t {
  kAnchorFileCertificates = 0x01,
  kOwnCertificateAnchor = 0x02,  // shifted left by the triple's index
  kAnyAnchors = 0x0F,
};

using Input = FieldInput<kFieldCount>;

}  // namespace fuzz::verdict

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The input of the verified read harness: a choice byte, then nineteen length-prefixed fields
// (fuzz/FieldInput.h):
//
//   0-8    the files of the card's first face as stored: D001, E001, C001, D011, E011, C011,
//          D021, E021, C021; an empty field keeps the sample card's file
//   9      a certificate (DER)
//   10-18  the same nine files of the later face; an empty field keeps the first face's file
//
// Choice bits:
//   0  the sample root is a trust anchor
//   1  the certificate is a trust anchor
//   2  the card has two faces: the first selection of the application sees the first, every
//      later one the later face

#include <cstddef>
#include <cstdint>

#include "FieldInput.h"

namespace fuzz::verified_read {

constexpr size_t kFiles = 9;
constexpr uint16_t kFileIds[kFiles] = {0xD001, 0xE001, 0xC001, 0xD011, 0xE011,
                                       0xC011, 0xD021, 0xE021, 0xC021};

enum Field : size_t { kFirstFace = 0, kCertificate = kFiles, kLaterFace, kFieldCount = kLaterFace + kFiles };

enum Choice : uint8_t { kSampleRoot = 0x01, kCertificateAnchor = 0x02, kTwoFaces = 0x04 };

using Input = FieldInput<kFieldCount>;

}  // namespace fuzz::verified_read

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one BER-TLV question this library asks of an E-file: is it exactly one data object (tag of
// one to three bytes, definite length), perhaps followed by padding? Only the outer header is
// read; what the value holds is left to the platform's parsers.

#include <optional>

#include "Crypto.h"

namespace ekverify {

struct DataObject {
  uint32_t tag = 0;     // the tag bytes as a number: 5F37 is 0x5F37
  size_t tagSize = 0;   // 1 to 3
  ByteView value;
  size_t size = 0;      // tag, length and value: the object without the padding after it
};

// Whether bytes are file padding: empty, or one value 00 or FF repeated.
bool isPadding(ByteView bytes);

// The object when bytes hold one data object and nothing after it but bytes of one value
// (00 or FF padding).
std::optional<DataObject> soleDataObject(ByteView bytes);

// A data object of a one-byte tag in DER: the length in its shortest form.
Bytes derObject(uint8_t tag, ByteView value);

// The DER of a certificate from the value of its SEQUENCE.
inline Bytes sequenceOf(ByteView value) { return derObject(0x30, value); }

// ECDSA-Sig-Value in DER from r and s (unsigned, high byte first, zeros in front allowed).
Bytes ecdsaSignatureDer(ByteView r, ByteView s);

}  // namespace ekverify

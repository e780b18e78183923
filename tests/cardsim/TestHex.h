// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "cardsim/Hex.h"

namespace cardsim::testing {

// Builds expected byte strings from readable hex text and joins such pieces in the order given,
// empty ones adding nothing.
inline ByteVector hex(const std::string& text) { return parseHex(text); }

inline ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace cardsim::testing

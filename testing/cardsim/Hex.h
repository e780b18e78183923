// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "cardsim/SimulatedCard.h"

namespace cardsim {

// Hex digits in either case; blanks between byte pairs are allowed. Throws FormatError.
ByteVector parseHex(std::string_view text);
// Upper-case digits, no separators.
std::string toHex(const ByteVector& bytes);

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#pragma once

// Texts handed across the C interface: allocated here, freed by ekcFree.

#include <string>

namespace ekcore {

// A copy of text in a block of malloc, zero-terminated; null when memory ran out.
char* handOut(const std::string& text);

}  // namespace ekcore

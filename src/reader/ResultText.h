// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// A fixed English text naming a PC/SC result code and explaining it; "Unknown error" for any
// code without a text of its own. Never null; the text has static lifetime.
const char* resultText(int32_t code);

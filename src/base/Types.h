// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// Card data is handled as unsigned octets throughout.
using byte = uint8_t;

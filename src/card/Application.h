// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/Bytes.h"
#include "base/Types.h"

class Reader;

// Identifier of the registration application on the card.
extern const byte REGISTRATION_AID[16];

// Connects to the card in the selected reader (resetting it when already connected) and selects
// the registration application. Returns a status code of the exported functions.
int32_t openApplication();

// Reads the whole elementary file fileId of the current application into target, from offset 0.
// On failure target holds what was read before it. Exhausted memory propagates as an exception.
int32_t readFile(Reader& reader, uint16_t fileId, Bytes& target);

// Reads the file and delivers its first two data objects, lengths rewritten in shortest form;
// 11 (ERROR_BAD_FORMAT) when they cannot be re-encoded. target is untouched when the read fails.
int32_t readTwoObjects(Reader& reader, uint16_t fileId, Bytes& target);

// Reads the file and delivers the value of its first data object, which must be a SEQUENCE (30);
// 11 (ERROR_BAD_FORMAT) otherwise. target is untouched when the read fails.
int32_t readFirstObjectValue(Reader& reader, uint16_t fileId, Bytes& target);

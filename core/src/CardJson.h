// SPDX-License-Identifier: Apache-2.0
#pragma once

// The card's one JSON form (docs/card.schema.json) and the texts rendered from it.

#include <string>
#include <string_view>
#include <vector>

#include "CardFields.h"
#include "CardRead.h"
#include "ReaderChoice.h"

namespace ekcore {

// Card bytes as a JSON value: the string when they are UTF-8, otherwise {"hex": "..."}.
Json textValue(std::string_view bytes);

// A text value of the card's JSON for a terminal: the escaped text, or "[hex ...]".
std::string displayValue(const Json& value);

// {"reader": ..., "document": {...}, "vehicle": {...}, "personal": {...}}, absent fields left out.
Json cardJson(std::string_view readerName, const CardData& card);

// {"readers": [...]}
Json readersJson(const std::vector<ReaderEntry>& readers);

}  // namespace ekcore

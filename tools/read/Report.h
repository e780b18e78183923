// SPDX-License-Identifier: Apache-2.0
#pragma once

// The watch's printing of one card, over the core's JSON and text.

#include <ostream>
#include <string_view>

#include "CardFields.h"
#include "CardRead.h"
#include "ReaderChoice.h"
#include "StatusText.h"
#include "TextEncoding.h"

namespace ekread {

using namespace ekcore;

// Indented: one member per line, as a single read prints it; OneLine: the whole object on one
// line, as the watch prints one object per card.
enum class JsonLayout { Indented, OneLine };

void writeText(std::ostream& out, std::string_view readerName, const CardData& card);
void writeJson(std::ostream& out, std::string_view readerName, const CardData& card,
               JsonLayout layout = JsonLayout::Indented);

}  // namespace ekread

#pragma once

// The card's data as readable text or as JSON, absent fields left out.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CardFields.h"

namespace ekread {

// Indented: one member per line, as a single read prints it; OneLine: the whole object on one
// line, as the watch prints one object per card.
enum class JsonLayout { Indented, OneLine };

void writeText(std::ostream& out, std::string_view readerName, const CardData& card);
// lastMembers: further top-level members, each line indented, written after the card's data
// (Indented layout only).
void writeJson(std::ostream& out, std::string_view readerName, const CardData& card,
               JsonLayout layout = JsonLayout::Indented, const std::string& lastMembers = "");

struct ReaderEntry {
  int32_t index;  // place in the library's reader list
  std::string name;
};

void writeReaderList(std::ostream& out, const std::vector<ReaderEntry>& readers, bool json);

}  // namespace ekread

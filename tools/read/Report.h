#pragma once

// The card's data as readable text or as JSON, absent fields left out.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CardFields.h"

namespace ekread {

void writeText(std::ostream& out, std::string_view readerName, const CardData& card);
// lastMembers: further top-level members, each line indented, written after the card's data.
void writeJson(std::ostream& out, std::string_view readerName, const CardData& card,
               const std::string& lastMembers = "");

struct ReaderEntry {
  int32_t index;  // place in the library's reader list
  std::string name;
};

void writeReaderList(std::ostream& out, const std::vector<ReaderEntry>& readers, bool json);

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
#include "Report.h"

#include "CardJson.h"

namespace ekread {

// Both writers start from the same cardJson, so the text and the JSON come from the same data.
void writeText(std::ostream& out, std::string_view readerName, const CardData& card) {
  out << renderText(cardJson(readerName, card));
}

void writeJson(std::ostream& out, std::string_view readerName, const CardData& card,
               JsonLayout layout) {
  // The second argument asks for the one-line form.
  out << renderJson(cardJson(readerName, card), layout == JsonLayout::OneLine);
}

}  // namespace ekread

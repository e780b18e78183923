// SPDX-License-Identifier: Apache-2.0
#include "reader/NameRules.h"

#include <cstring>

// A rule's value is settled by plain substring search, the first matching refinement winning; a
// null name matches nothing and gets the rule's own value.
bool nameContains(const char* name, const char* text) {
  return name != nullptr && std::strstr(name, text) != nullptr;
}

uint32_t refinedValue(const NameRule& rule, const char* name) {
  for (const NameRefinement& refinement : rule.refinements) {
    if (refinement.text == nullptr) break;
    if (nameContains(name, refinement.text)) return refinement.value;
  }
  return rule.value;
}

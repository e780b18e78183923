// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// Reader models are recognised by texts in their names. A rule names one text and a value; its
// refinements, tried in order, replace the value when their own text also occurs in the name.
struct NameRefinement {
  const char* text;
  uint32_t value;
};

struct NameRule {
  const char* text;
  uint32_t value;  // when no refinement matches
  NameRefinement refinements[4];
};

// Exact, case-sensitive substring search; false for a null name.
bool nameContains(const char* name, const char* text);
uint32_t refinedValue(const NameRule& rule, const char* name);

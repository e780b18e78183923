// SPDX-License-Identifier: Apache-2.0
#pragma once

// The verified read's "authenticity": the three triples' results and the card's verdict, all
// decided by eKestrelVerify; here only put into JSON and text.

#include <array>
#include <string>

#include "CardRead.h"
#include "eKestrelAPI.h"
#include "eKestrelVerify.h"

namespace ekcore {

using Triples = std::array<RawRegistration, 3>;  // types 1, 2 and 3
using Results = std::array<EkvResult, 3>;

// One triple's member of "authenticity".
Json tripleJson(const EkvResult& result);

// {"1": {...}, "2": {...}, "3": {...}, "verdict": ..., "reason": ..., "warning": ...}
Json authenticityJson(const Triples& records, const Results& results, bool anchorsGiven);

// "\nAuthenticity\n", a line per triple and the verdict line.
std::string renderAuthenticity(const Json& authenticity);

// The report line of one triple: "signature valid, chain trusted; ...".
std::string tripleLine(const Json& triple);

// EKC_EXIT_ of a verdict word; EKC_EXIT_FAILURE for a word that is none.
int exitStatusOfVerdict(const std::string& verdictWord);

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#pragma once

// ekestrel-read --watch: prints each card as it arrives in the chosen reader (or in any reader),
// over the one watch of eKestrelCore, until Ctrl-C, SIGTERM or the number of cards asked for.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "CardFields.h"
#include "Options.h"
#include "Report.h"

namespace ekread {

// Reading one card: its status (0 on success) and what was being done when it failed.
struct CardReading {
  int32_t status;
  std::string action;
};
using CardReader = std::function<CardReading(const std::string& readerName, CardData& card)>;

// Watches the readers that the options choose; exit status as the program's.
int watchCards(const Options& options, const CardReader& read, std::ostream& out,
               std::ostream& err);

}  // namespace ekread

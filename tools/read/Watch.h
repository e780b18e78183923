#pragma once

// ekestrel-read --watch: waits for cards in the chosen reader (or in any reader), reads each one
// as it arrives and prints it, until Ctrl-C or the number of cards asked for.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CardFields.h"
#include "Options.h"
#include "Report.h"

namespace ekread {

// Whether a reader holds a card, and whether a card seen now is one not yet reported. A card is
// new when the reader shows one after having been empty, or when the reader's event counter (the
// upper 16 bits of its state) moved since the last card was handled: the card was taken out and
// put back in between two looks.
class CardArrivals {
 public:
  // Takes in a new state of the reader; true when it shows a card not yet reported.
  bool arrived(uint32_t eventState);
  // The state right after the card was read, with whatever the read itself changed.
  void handled(uint32_t eventState);

 private:
  bool present_ = false;
  std::optional<uint32_t> counter_;
};

// Reading one card: its status (0 on success) and what was being done when it failed.
struct CardReading {
  int32_t status;
  std::string action;
};
using CardReader = std::function<CardReading(const std::string& readerName, CardData& card)>;

// How long one wait lasts before the watch looks whether Ctrl-C was pressed.
constexpr uint32_t kWatchStepMs = 500;

// Watches the readers of the list that the options choose; exit status as the program's.
int watchCards(const std::vector<ReaderEntry>& readers, const Options& options,
               const CardReader& read, std::ostream& out, std::ostream& err);

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
#pragma once

// Serves one simulated card over one vpcd connection, from insertion until the card is pulled
// out or vpcd goes away.

#include <cstdint>
#include <cstdio>

#include "cardsim/SimulatedCard.h"
#include "vcard/VpcdLink.h"

namespace vcard {

struct ServeOptions {
  // Number of command units answered before the card is pulled out in the middle of the next
  // exchange; negative for never.
  int32_t removeAfter = -1;
  // Once the card has answered a command, it leaves the reader when this many milliseconds
  // pass without another command (control codes do not count); negative for never.
  int32_t leaveWhenIdleMs = -1;
  // Receives one line per message and event; null for none.
  std::FILE* log = nullptr;
};

enum class SessionEnd {
  kVpcdClosed,   // pcscd closed the connection (or it broke)
  kCardRemoved,  // the card was pulled out or taken out; the caller closes the connection
};

// vpcd control codes, the one-byte messages.
enum ControlCode : uint8_t { kPowerOff = 0x00, kPowerOn = 0x01, kReset = 0x02, kGetAtr = 0x04 };

SessionEnd serveCard(VpcdLink& link, cardsim::SimulatedCard& card, const ServeOptions& options);

}  // namespace vcard

// SPDX-License-Identifier: Apache-2.0
#pragma once

// What a reader sees of a card: its answer-to-reset, and one response for each command unit.
// The fake PC/SC and the vpcd card program both serve a card through this interface.

#include <cstdint>
#include <vector>

namespace cardsim {

using ByteVector = std::vector<uint8_t>;

enum Protocol : int { kT0 = 1, kT1 = 2 };

class SimulatedCard {
 public:
  virtual ~SimulatedCard() = default;

  virtual ByteVector atr() const = 0;
  // The protocol a resource manager would choose from the ATR (kT0 or kT1).
  virtual Protocol preferredProtocol() const = 0;
  // Power-up or warm reset: no application selected, no file selected, T=0 state cleared.
  virtual void reset() = 0;
  // One command unit in, one response unit (data, then SW1 SW2) out, under the given protocol.
  // An empty response means the card did not answer (mute, or pulled out during the exchange).
  virtual ByteVector transmit(const ByteVector& command, Protocol protocol) = 0;
  // The same exchange with the response written into answer (its old content replaced), so that
  // a caller sending many commands can keep one vector's room for all of them.
  virtual void transmitInto(const ByteVector& command, Protocol protocol, ByteVector& answer) {
    answer = transmit(command, protocol);
  }
  // True once the card has been pulled out (for example by a scripted removal).
  virtual bool removed() const = 0;
};

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A hostile card with two faces: the first selection of the application after insertion sees
// one card, every later selection another. A program that shows the files of one session and
// checks the files of another is caught by it.

#include <memory>

#include "cardsim/SimulatedCard.h"

namespace cardsim {

class TwoFacedCard : public SimulatedCard {
 public:
  // The faces stay owned by the caller and must outlive this card.
  TwoFacedCard(SimulatedCard& first, SimulatedCard& later) : first_(first), later_(later) {}

  ByteVector atr() const override { return first_.atr(); }
  Protocol preferredProtocol() const override { return first_.preferredProtocol(); }
  void reset() override;
  ByteVector transmit(const ByteVector& command, Protocol protocol) override;
  void transmitInto(const ByteVector& command, Protocol protocol, ByteVector& answer) override;
  bool removed() const override { return first_.removed() || later_.removed(); }

  int selections() const { return selections_; }

 private:
  SimulatedCard& face() { return selections_ <= 1 ? first_ : later_; }

  SimulatedCard& first_;
  SimulatedCard& later_;
  int selections_ = 0;  // SELECT by application identifier seen so far
};

}  // namespace cardsim

#pragma once

// A reader with a simulated card always present, without PC/SC: commands go through the real
// APDU encoding to the card and its answers come back as successful transmissions.

#include <memory>
#include <utility>

#include "CardOnlyReader.h"
#include "cardsim/SimulatedCard.h"

namespace fuzz {

class CardReader : public CardOnlyReader {
 public:
  explicit CardReader(std::shared_ptr<cardsim::SimulatedCard> card)
      : CardOnlyReader("Fuzz Reader 0", card->preferredProtocol() == cardsim::kT0
                                             ? pcsc::kProtocolT0
                                             : pcsc::kProtocolT1),
        card_(std::move(card)) {}

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    const auto protocol = protocol_ == pcsc::kProtocolT0 ? cardsim::kT0 : cardsim::kT1;
    const cardsim::ByteVector answer =
        card_->transmit(cardsim::ByteVector(command, command + commandLength), protocol);
    if (answer.empty()) return pcsc::kNotTransacted;
    return deliver(answer.data(), answer.size(), response, responseCapacity);
  }

  // Every connect powers the card up afresh, as the reset of a real connect does.
  int32_t open(uint32_t, uint32_t, uint32_t) override {
    card_->reset();
    return 0;
  }

 private:
  std::shared_ptr<cardsim::SimulatedCard> card_;
};

}  // namespace fuzz

// SPDX-License-Identifier: Apache-2.0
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
  CardReader() : CardOnlyReader("Fuzz Reader 0", pcsc::kProtocolT1) {
    command_.reserve(kBlockSize);
  }
  explicit CardReader(std::shared_ptr<cardsim::SimulatedCard> card) : CardReader() {
    insert(std::move(card));
  }

  // Puts another card into the reader, which starts over as a reader just made: a harness keeps
  // one reader for the whole run instead of allocating its exchange blocks for every input.
  void insert(std::shared_ptr<cardsim::SimulatedCard> card) {
    card_ = std::move(card);
    protocol_ = card_->preferredProtocol() == cardsim::kT0 ? pcsc::kProtocolT0 : pcsc::kProtocolT1;
    statusWord_ = 0xFFFF;
    responseLength_ = 0;
    commandData_.clear();
  }

  // Lets go of the card, so that an input frees whatever it allocated (libFuzzer takes a
  // difference for a leak and runs the input again to look for it).
  void eject() { card_.reset(); }

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    const auto protocol = protocol_ == pcsc::kProtocolT0 ? cardsim::kT0 : cardsim::kT1;
    // One vector for every command and one for every answer, so that their room is allocated
    // once.
    command_.assign(command, command + commandLength);
    card_->transmitInto(command_, protocol, answer_);
    if (answer_.empty()) return pcsc::kNotTransacted;
    return deliver(answer_.data(), answer_.size(), response, responseCapacity);
  }

  // Every connect powers the card up afresh, as the reset of a real connect does.
  int32_t open(uint32_t, uint32_t, uint32_t) override {
    card_->reset();
    return 0;
  }

 private:
  std::shared_ptr<cardsim::SimulatedCard> card_;
  cardsim::ByteVector command_;
  cardsim::ByteVector answer_;
};

}  // namespace fuzz

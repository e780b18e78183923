#pragma once

// A reader with a simulated card always present, without PC/SC: commands go through the real
// APDU encoding to the card and its answers come back as successful transmissions. The card
// layer needs only connect, state and the exchange; everything else reports a failure.

#include <cstring>
#include <memory>
#include <utility>

#include "cardsim/SimulatedCard.h"
#include "platform/Pcsc.h"
#include "reader/Reader.h"

namespace fuzz {

class CardReader : public Reader {
 public:
  explicit CardReader(std::shared_ptr<cardsim::SimulatedCard> card)
      : Reader(0, "Fuzz Reader 0", 1), card_(std::move(card)) {
    protocol_ = card_->preferredProtocol() == cardsim::kT0 ? pcsc::kProtocolT0 : pcsc::kProtocolT1;
  }

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    const auto protocol = protocol_ == pcsc::kProtocolT0 ? cardsim::kT0 : cardsim::kT1;
    const cardsim::ByteVector answer =
        card_->transmit(cardsim::ByteVector(command, command + commandLength), protocol);
    if (answer.empty()) return pcsc::kNotTransacted;
    if (answer.size() > *responseCapacity) return pcsc::kInsufficientBuffer;
    std::memcpy(response, answer.data(), answer.size());
    *responseCapacity = static_cast<pcsc::Dword>(answer.size());
    return 0;
  }

  int32_t open(uint32_t, uint32_t, uint32_t) override {
    card_->reset();
    return 0;
  }
  uint32_t state() override { return pcsc::kStatePresent; }

  int32_t disconnect(uint32_t) override { return 0; }
  bool isConnected() override { return true; }
  void setKnownState(uint32_t) override {}
  int32_t waitForChange(bool*, uint32_t*, uint32_t, uint32_t) override { return pcsc::kInternalError; }
  int32_t getAttribute(uint32_t, DataContainer*) override { return pcsc::kInternalError; }
  int32_t setAttribute(uint32_t, DataContainer*) override { return pcsc::kInternalError; }
  int32_t control(pcsc::Dword, const void*, pcsc::Dword, void*, pcsc::Dword,
                  pcsc::Dword*) override {
    return pcsc::kInternalError;
  }
  int32_t readAtr() override { return pcsc::kInternalError; }

 private:
  std::shared_ptr<cardsim::SimulatedCard> card_;
};

}  // namespace fuzz

// SPDX-License-Identifier: Apache-2.0
#pragma once

// Readers for the card layer's tests. Commands go through the real APDU encoding, so the log holds
// the exact bytes a card would see. Reader operations the card layer has no business calling fail
// the test.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CardBytes.h"
#include "cardsim/SimulatedCard.h"
#include "platform/Pcsc.h"
#include "reader/Reader.h"

namespace cardtest {

// Records connects and every unit sent; the slot state and the connect result are set by the test.
class TestReader : public Reader {
 public:
  struct OpenCall {
    uint32_t shareMode, preferredProtocols, initialization;
  };

  explicit TestReader(uint32_t activeProtocol) : Reader(0, "Test Reader 0", 1) {
    protocol_ = activeProtocol;
  }

  std::vector<ByteVector> sent;
  std::vector<OpenCall> opens;
  uint32_t slotState = pcsc::kStatePresent;
  int32_t openResult = 0;

  int32_t open(uint32_t shareMode, uint32_t preferredProtocols, uint32_t initialization) override {
    opens.push_back({shareMode, preferredProtocols, initialization});
    return openResult;
  }
  uint32_t state() override { return slotState; }

  int32_t disconnect(uint32_t) override { return unexpected("disconnect"); }
  bool isConnected() override { return unexpected("isConnected") == 0; }
  void setKnownState(uint32_t) override { unexpected("setKnownState"); }
  int32_t waitForChange(bool*, uint32_t*, uint32_t, uint32_t) override {
    return unexpected("waitForChange");
  }
  int32_t getAttribute(uint32_t, DataContainer*) override { return unexpected("getAttribute"); }
  int32_t setAttribute(uint32_t, DataContainer*) override { return unexpected("setAttribute"); }
  int32_t control(pcsc::Dword, const void*, pcsc::Dword, void*, pcsc::Dword,
                  pcsc::Dword*) override {
    return unexpected("control");
  }
  int32_t readAtr() override { return unexpected("readAtr"); }

 protected:
  // Hands an answer unit to the APDU layer as a successful transmission.
  static int32_t deliver(const ByteVector& unit, byte* response, pcsc::Dword* capacity) {
    if (unit.size() > *capacity) {
      ADD_FAILURE() << "answer larger than the room given";
      return pcsc::kInsufficientBuffer;
    }
    if (!unit.empty()) std::memcpy(response, unit.data(), unit.size());
    *capacity = static_cast<pcsc::Dword>(unit.size());
    return 0;
  }

 private:
  int32_t unexpected(const char* what) {
    ADD_FAILURE() << "the card layer called " << what;
    return pcsc::kInternalError;
  }
};

// Each unit sent takes the next scripted answer (a response unit, or a failed transmission); a
// unit beyond the script fails the test.
class ScriptedReader : public TestReader {
 public:
  using TestReader::TestReader;

  void answer(const ByteVector& unit) { answers_.push_back({unit, 0}); }
  void answer(const std::string& unitHex) { answer(hex(unitHex)); }
  void failTransmission(int32_t result) { answers_.push_back({{}, result}); }
  bool allAnswered() const { return answers_.empty(); }

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    sent.emplace_back(command, command + commandLength);
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected command " << toHex(sent.back());
      return pcsc::kCommError;
    }
    const Answer next = answers_.front();
    answers_.pop_front();
    if (next.result != 0) return next.result;
    return deliver(next.unit, response, responseCapacity);
  }

 private:
  struct Answer {
    ByteVector unit;     // data, SW1, SW2
    int32_t result = 0;  // non-zero: the transmission fails with this code
  };
  std::deque<Answer> answers_;
};

// A reader holding a simulated card, which answers every unit under the reader's protocol.
class CardReader : public TestReader {
 public:
  explicit CardReader(std::shared_ptr<cardsim::SimulatedCard> card)
      : TestReader(card->preferredProtocol() == cardsim::kT0 ? pcsc::kProtocolT0
                                                             : pcsc::kProtocolT1),
        card_(std::move(card)) {}

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    sent.emplace_back(command, command + commandLength);
    const auto protocol = protocol_ == pcsc::kProtocolT0 ? cardsim::kT0 : cardsim::kT1;
    return deliver(card_->transmit(sent.back(), protocol), response, responseCapacity);
  }

 private:
  std::shared_ptr<cardsim::SimulatedCard> card_;
};

}  // namespace cardtest

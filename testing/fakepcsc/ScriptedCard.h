// SPDX-License-Identifier: Apache-2.0
#pragma once

// A card that answers a fixed table of command units, for tests of the transport that need no
// registration application. A command outside the table is a problem of the fake PC/SC (the test
// fails under fakepcsc::Session) and gets 6F 00.

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cardsim/SimulatedCard.h"
#include "fakepcsc/FakePcsc.h"

namespace fakepcsc {

inline std::string hexText(const cardsim::ByteVector& bytes) {
  std::string text;
  char digits[4];
  for (uint8_t value : bytes) {
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", value);
    text += digits;
  }
  return text;
}

class ScriptedCard : public cardsim::SimulatedCard {
 public:
  struct Received {
    cardsim::ByteVector command;
    cardsim::Protocol protocol;
  };

  ScriptedCard(cardsim::ByteVector atr, cardsim::Protocol protocol)
      : atr_(std::move(atr)), protocol_(protocol) {}

  // `command` is answered with `response` every time it comes.
  ScriptedCard& on(cardsim::ByteVector command, cardsim::ByteVector response) {
    answers_[std::move(command)] = std::move(response);
    return *this;
  }
  // The card goes mute (empty answers) from the next command on.
  void goMute() { mute_ = true; }
  // The card is pulled out in the middle of the next command: no answer, then removed.
  void pullDuringNextCommand() { pullNext_ = true; }

  int resets() const { return resets_; }
  const std::vector<Received>& received() const { return received_; }

  cardsim::ByteVector atr() const override { return atr_; }
  cardsim::Protocol preferredProtocol() const override { return protocol_; }
  void reset() override { ++resets_; }
  cardsim::ByteVector transmit(const cardsim::ByteVector& command,
                               cardsim::Protocol protocol) override {
    received_.push_back({command, protocol});
    if (pullNext_) {
      removed_ = true;
      return {};
    }
    if (mute_) return {};
    auto found = answers_.find(command);
    if (found != answers_.end()) return found->second;
    reportProblem("scripted card: unexpected command " + hexText(command));
    return {0x6F, 0x00};
  }
  bool removed() const override { return removed_; }

 private:
  cardsim::ByteVector atr_;
  cardsim::Protocol protocol_;
  std::map<cardsim::ByteVector, cardsim::ByteVector> answers_;
  std::vector<Received> received_;
  int resets_ = 0;
  bool mute_ = false;
  bool pullNext_ = false;
  bool removed_ = false;
};

}  // namespace fakepcsc

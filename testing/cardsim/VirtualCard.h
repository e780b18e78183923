// SPDX-License-Identifier: Apache-2.0
#pragma once

// A registration card served from a card image. It answers SELECT by application identifier,
// SELECT FILE with file control parameters, READ BINARY with the odd instruction B1 and
// GET RESPONSE; scripted faults replace answers, silence the card or pull it out.
//
// Not thread-safe: one caller at a time, like a card in a reader.

#include <cstdint>
#include <optional>
#include <vector>

#include "cardsim/CardImage.h"
#include "cardsim/FaultScript.h"
#include "cardsim/SimulatedCard.h"

namespace cardsim {

class VirtualCard : public SimulatedCard {
 public:
  // The image's fault script is in force from construction.
  explicit VirtualCard(CardImage image);

  ByteVector atr() const override { return image_.atr; }
  Protocol preferredProtocol() const override { return image_.protocol; }
  void reset() override;
  ByteVector transmit(const ByteVector& command, Protocol protocol) override;
  void transmitInto(const ByteVector& command, Protocol protocol, ByteVector& answer) override;
  bool removed() const override { return removed_; }

  // Replaces the fault script and starts counting commands (and logging them) afresh.
  void setScript(FaultScript script);
  // Puts a pulled-out card back, freshly reset; the script's removal does not strike again.
  void reinsert();

  // Commands received since construction or the last setScript, in order.
  int32_t commandCount() const { return commandCount_; }
  const std::vector<ByteVector>& commandLog() const { return log_; }
  // Keeps commandLog empty from now on (the count goes on), for callers that never read it and
  // send many commands, such as a fuzzing harness.
  void stopLogging() { logging_ = false; }
  const CardImage& image() const { return image_; }

 private:
  struct Command;

  // Each writes the response unit into answer.
  void execute(const ByteVector& command, Protocol protocol, ByteVector& answer);
  void select(const Command& command, Protocol protocol, ByteVector& answer);
  void readBinary(const Command& command, Protocol protocol, ByteVector& answer);
  void getResponse(const Command& command, Protocol protocol, bool pending, ByteVector& answer);
  // Sends the data in answer, or keeps them for GET RESPONSE.
  void deliver(const Command& command, Protocol protocol, ByteVector& answer);
  size_t chunkFor(size_t room, size_t left) const;

  CardImage image_;
  FaultScript script_;
  std::vector<ByteVector> log_;
  int32_t commandCount_ = 0;
  bool logging_ = true;
  bool removed_ = false;
  bool applicationSelected_ = false;
  std::optional<uint16_t> currentFile_;
  // Response data waiting for GET RESPONSE. A vector swapped with the answers, never
  // reallocated, so that exchanges in steady state allocate nothing.
  ByteVector pendingData_;
  bool pending_ = false;
};

}  // namespace cardsim

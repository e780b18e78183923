// SPDX-License-Identifier: Apache-2.0
#pragma once

// Faults a test scripts into a virtual card. Commands are counted from 1; every transmit counts,
// GET RESPONSE included.

#include <cstdint>
#include <map>
#include <optional>

#include "cardsim/SimulatedCard.h"

namespace cardsim {

class FaultScript {
 public:
  // The command is answered with just this status word; it is not executed.
  FaultScript& status(int32_t command, uint16_t statusWord);
  // The command is answered with these bytes as they stand; it is not executed.
  FaultScript& response(int32_t command, ByteVector raw);
  // The command gets no answer (empty response); the card stays in the reader.
  FaultScript& muteAt(int32_t command);
  // This command and every later one get no answer.
  FaultScript& muteFrom(int32_t command);
  // The first `commands` commands are answered; then the card counts as pulled out.
  // 0 means the card is out from the start.
  FaultScript& removeAfter(int32_t commands);

  // The scripted answer for a command, or null when it runs normally. An empty answer is mute.
  const ByteVector* answerFor(int32_t command) const;
  bool mutedFrom(int32_t command) const { return muteFrom_ && command >= *muteFrom_; }
  std::optional<int32_t> removal() const { return removeAfter_; }
  bool empty() const { return answers_.empty() && !muteFrom_ && !removeAfter_; }

 private:
  std::map<int32_t, ByteVector> answers_;
  std::optional<int32_t> muteFrom_;
  std::optional<int32_t> removeAfter_;
};

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#include "cardsim/FaultScript.h"

#include <stdexcept>
#include <string>

namespace cardsim {
namespace {

// Stores the scripted faults and answers lookups by command number. Single-command faults all pass
// through response into one map, where an empty answer means mute, while lasting silence and
// removal are kept apart. Setters validate before storing and return the object for chaining.
int32_t checkedCommand(int32_t command) {
  if (command < 1) throw std::invalid_argument("commands are counted from 1, got " + std::to_string(command));
  return command;
}

}  // namespace

FaultScript& FaultScript::status(int32_t command, uint16_t statusWord) {
  return response(command, {static_cast<uint8_t>(statusWord >> 8), static_cast<uint8_t>(statusWord & 0xFF)});
}

FaultScript& FaultScript::response(int32_t command, ByteVector raw) {
  // Assignment replaces an earlier answer, so the last one set for a command wins.
  answers_[checkedCommand(command)] = std::move(raw);
  return *this;
}

FaultScript& FaultScript::muteAt(int32_t command) { return response(command, {}); }

FaultScript& FaultScript::muteFrom(int32_t command) {
  muteFrom_ = checkedCommand(command);
  return *this;
}

FaultScript& FaultScript::removeAfter(int32_t commands) {
  if (commands < 0) throw std::invalid_argument("removal after a negative number of commands");
  removeAfter_ = commands;
  return *this;
}

// Does not consider muteFrom or removeAfter, which have their own queries.
const ByteVector* FaultScript::answerFor(int32_t command) const {
  auto found = answers_.find(command);
  return found == answers_.end() ? nullptr : &found->second;
}

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
#pragma once

// An APDU whose transmit() replays scripted answers and records every unit it was given. A
// command beyond the script fails the test at once.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cardsim/Hex.h"
#include "platform/Pcsc.h"
#include "reader/APDU.h"

using ByteVector = std::vector<uint8_t>;

inline ByteVector hex(const std::string& text) { return cardsim::parseHex(text); }

struct ScriptedAnswer {
  ByteVector response;
  int32_t result = 0;
  // Length reported back; -1 for the size of response.
  int64_t reportedLength = -1;
};

inline ScriptedAnswer answer(const std::string& responseHex) { return {hex(responseHex), 0, -1}; }
inline ScriptedAnswer failure(int32_t result) { return {{}, result, -1}; }

class ScriptedApdu : public APDU {
 public:
  void setProtocol(uint32_t protocol) { protocol_ = protocol; }
  void script(std::initializer_list<ScriptedAnswer> answers) {
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  void script(const ScriptedAnswer& next) { answers_.push_back(next); }
  size_t unanswered() const { return answers_.size(); }
  const std::vector<ByteVector>& sent() const { return sent_; }

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    sent_.emplace_back(command, command + commandLength);
    EXPECT_EQ(*responseCapacity, static_cast<pcsc::Dword>(kBlockSize));
    if (answers_.empty()) {
      ADD_FAILURE() << "unscripted command " << cardsim::toHex(sent_.back());
      return pcsc::kInternalError;
    }
    const ScriptedAnswer next = answers_.front();
    answers_.pop_front();
    if (next.result != 0) {
      *responseCapacity = 0;  // as some platforms do; the exchange must not rely on it
      return next.result;
    }
    if (!next.response.empty()) std::memcpy(response, next.response.data(), next.response.size());
    *responseCapacity = static_cast<pcsc::Dword>(
        next.reportedLength >= 0 ? next.reportedLength : static_cast<int64_t>(next.response.size()));
    return 0;
  }

 private:
  std::deque<ScriptedAnswer> answers_;
  std::vector<ByteVector> sent_;
};

#pragma once

// A reader whose card answers from a script: each transmitted unit takes the next answer (a
// response unit, or a failed transmission). Commands go through the real APDU encoding, so the
// log holds the exact bytes a card would see. Anything the script did not provide for fails the
// test.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "CardBytes.h"
#include "platform/Pcsc.h"
#include "reader/Reader.h"

namespace cardtest {

class ScriptedReader : public Reader {
 public:
  struct Answer {
    ByteVector unit;     // data, SW1, SW2
    int32_t result = 0;  // non-zero: the transmission fails with this code
  };
  struct OpenCall {
    uint32_t shareMode, preferredProtocols, initialization;
  };

  explicit ScriptedReader(uint32_t activeProtocol) : Reader(0, "Scripted Reader 0", 1) {
    protocol_ = activeProtocol;
  }

  // Answers, in order, for the units still to come.
  void answer(const ByteVector& unit) { answers_.push_back({unit, 0}); }
  void answer(const std::string& unitHex) { answer(hex(unitHex)); }
  void failTransmission(int32_t result) { answers_.push_back({{}, result}); }

  std::vector<ByteVector> sent;
  std::vector<OpenCall> opens;
  uint32_t slotState = pcsc::kStatePresent;
  int32_t openResult = 0;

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
    if (next.unit.size() > *responseCapacity) {
      ADD_FAILURE() << "answer larger than the room given";
      return pcsc::kInsufficientBuffer;
    }
    std::memcpy(response, next.unit.data(), next.unit.size());
    *responseCapacity = static_cast<pcsc::Dword>(next.unit.size());
    return 0;
  }

  int32_t open(uint32_t shareMode, uint32_t preferredProtocols, uint32_t initialization) override {
    opens.push_back({shareMode, preferredProtocols, initialization});
    return openResult;
  }
  uint32_t state() override { return slotState; }

  // Not used by the card layer.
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

 private:
  int32_t unexpected(const char* what) {
    ADD_FAILURE() << "the card layer called " << what;
    return pcsc::kInternalError;
  }

  std::deque<Answer> answers_;
};

}  // namespace cardtest

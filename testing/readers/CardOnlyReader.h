// SPDX-License-Identifier: Apache-2.0
#pragma once

// A reader without PC/SC for tests, fuzzing and benchmarks of the card layer: a card is always
// present, connecting succeeds, and the platform operations the card layer never calls fail.
// A subclass supplies transmit(), the card's side of every exchange.

#include <cstring>

#include "platform/Pcsc.h"
#include "reader/Reader.h"

class CardOnlyReader : public Reader {
 public:
  CardOnlyReader(const char* name, uint32_t activeProtocol) : Reader(0, name, 1) {
    protocol_ = activeProtocol;
  }

  int32_t open(uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t state() override { return pcsc::kStatePresent; }
  int32_t disconnect(uint32_t) override { return 0; }
  bool isConnected() override { return true; }
  void setKnownState(uint32_t) override {}
  int32_t waitForChange(bool*, uint32_t*, uint32_t, uint32_t) override {
    return pcsc::kInternalError;
  }
  int32_t getAttribute(uint32_t, DataContainer*) override { return pcsc::kInternalError; }
  int32_t setAttribute(uint32_t, DataContainer*) override { return pcsc::kInternalError; }
  int32_t control(pcsc::Dword, const void*, pcsc::Dword, void*, pcsc::Dword,
                  pcsc::Dword*) override {
    return pcsc::kInternalError;
  }
  int32_t readAtr() override { return pcsc::kInternalError; }

 protected:
  // Hands a response unit to the exchange as a successful transmission.
  static int32_t deliver(const uint8_t* unit, size_t size, byte* response, pcsc::Dword* capacity) {
    if (size > *capacity) return pcsc::kInsufficientBuffer;
    if (size > 0) std::memcpy(response, unit, size);
    *capacity = static_cast<pcsc::Dword>(size);
    return 0;
  }
};

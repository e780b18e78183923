// SPDX-License-Identifier: Apache-2.0
#pragma once

// A card side for the server's tests: answers set by the test, reads that can be held until
// the test lets them go, and a watch whose events the test pushes.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "CardService.h"

namespace ekbridge {

class FakeCards : public CardService {
 public:
  // The card's JSON each successful read answers.
  std::string cardJson = "{\n  \"reader\": \"Fake Reader 00 00\",\n  \"vehicle\": {\n"
                         "    \"vehicleIdentificationNumber\": \"ZZSECRETVIN000001\"\n  }\n}\n";
  CardAnswer failure;  // status 0: reads succeed

  CardAnswer listReaders() override { return {0, "", "{\"readers\": [\"Fake Reader 00 00\"]}\n"}; }

  CardAnswer readCard(const std::optional<std::string>& readerPrefix, bool verify) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads_;
    lastPrefix_ = readerPrefix;
    lastVerify_ = verify;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdReads_; });
    if (failure.status != 0) return failure;
    return {0, "", cardJson};
  }

  std::vector<ReaderState> readerStates() override { return {{"Fake Reader 00 00", true}}; }

  std::unique_ptr<CardWatch> openWatch(const std::optional<std::string>&,
                                       int32_t& status) override {
    status = 0;
    return std::make_unique<Watch>(*this);
  }

  std::string statusName(int32_t status) override {
    return status == static_cast<int32_t>(0x8010000C) ? "SCARD_E_NO_SMARTCARD" : "OTHER";
  }
  std::string statusText(int32_t) override { return "no card: the reader holds no card"; }

  void holdReads(bool hold) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      holdReads_ = hold;
    }
    changed_.notify_all();
  }
  int reads() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  // Waits until count reads have begun.
  bool waitForReads(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return reads_ >= count; });
  }
  std::optional<std::string> lastPrefix() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastPrefix_;
  }
  bool lastVerify() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastVerify_;
  }
  // The watch reports a card in the reader; the server reads it.
  void insertCard() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      arrivals_.push_back("Fake Reader 00 00");
    }
    changed_.notify_all();
  }

 private:
  class Watch : public CardWatch {
   public:
    explicit Watch(FakeCards& cards) : cards_(cards) {}
    std::vector<std::string> next(uint32_t timeoutMs) override {
      std::string reader;
      {
        std::unique_lock<std::mutex> lock(cards_.mutex_);
        if (!cards_.changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [this] { return !cards_.arrivals_.empty(); })) {
          return {};
        }
        reader = cards_.arrivals_.front();
        cards_.arrivals_.pop_front();
      }
      return {"{\"event\": \"inserted\", \"reader\": \"" + reader + "\"}"};
    }
    bool ended() const override { return false; }

   private:
    FakeCards& cards_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdReads_ = false;
  int reads_ = 0;
  std::optional<std::string> lastPrefix_;
  bool lastVerify_ = false;
  std::deque<std::string> arrivals_;
};

}  // namespace ekbridge

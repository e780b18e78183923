// SPDX-License-Identifier: Apache-2.0
// The card side over eKestrelCore: its one read and its JSON, the library's reader list and
// its one watch.

#include "CardService.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "JsonText.h"

#include "CardRead.h"
#include "ReaderChoice.h"
#include "StatusText.h"
#include "Trust.h"
#include "WatchCards.h"
#include "WatchPcsc.h"

namespace ekbridge {
namespace {

using nlohmann::json;

// The library keeps one global state: one call at a time, whichever thread asks.
std::mutex libraryMutex;

CardAnswer answerOf(const ekcore::ReadOutcome& outcome) {
  if (outcome.status != 0) return {outcome.status, outcome.action, ""};
  return {0, "", ekcore::renderJson(outcome.json)};
}

std::string eventJson(const char* event, const std::string& reader) {
  return jsonText(json{{"event", event}, {"reader", reader}});
}

// The core's one watch; its end for a reader that went away is told as "reader-gone".
class CoreCardWatch : public CardWatch {
 public:
  explicit CoreCardWatch(const std::optional<std::string>& readerPrefix) {
    const std::lock_guard<std::mutex> lock(libraryMutex);  // it takes the library's readers
    watch_ = std::make_unique<ekcore::Watch>(readerPrefix);
    // A watch that cannot start (no service, no reader) has only its end to tell.
    if (watch_->ended()) {
      ekcore::Watch::Json end;
      watch_->next(0, end);
      startStatus_ = static_cast<int32_t>(end.value("status", uint32_t{0x80100001}));
    }
  }

  // The PC/SC result the watch failed to start with; 0 when it started.
  int32_t startStatus() const { return startStatus_; }

  bool ended() const override { return ended_; }

  std::vector<std::string> next(uint32_t timeoutMs) override {
    std::vector<std::string> events;
    ekcore::Watch::Json event;
    const ekcore::WatchResult result = watch_->next(timeoutMs, event);
    if (result == ekcore::kWatchTimeout) return events;
    if (result != ekcore::kWatchEvent || event.value("event", "") == "end") {
      ended_ = true;
      if (event.value("reason", "") == "reader-gone") {
        events.push_back(eventJson("reader-gone", event.value("reader", "")));
      }
      return events;
    }
    events.push_back(jsonText(event));
    return events;
  }

 private:
  std::unique_ptr<ekcore::Watch> watch_;
  bool ended_ = false;
  int32_t startStatus_ = 0;
};

class CoreCardService : public CardService {
 public:
  explicit CoreCardService(std::vector<std::string> trustPaths) {
    std::string problem;
    anchors_.load(trustPaths, problem);  // checked before: checkTrustPaths
  }

  CardAnswer listReaders() override {
    const std::lock_guard<std::mutex> lock(libraryMutex);
    return answerOf(ekcore::listReaders());
  }

  CardAnswer readCard(const std::optional<std::string>& readerPrefix, bool verify) override {
    const std::lock_guard<std::mutex> lock(libraryMutex);
    return answerOf(ekcore::readCard(readerPrefix, verify, anchors_.get()));
  }

  std::vector<ReaderState> readerStates() override {
    std::vector<ReaderState> states;
    std::vector<std::string> names;
    for (const ekcore::ReaderEntry& entry : readerEntries()) {
      states.push_back({entry.name, false});
      names.push_back(entry.name);
    }
    ekcore::WatchPcsc pcsc(names);
    if (names.empty() || pcsc.open() != ekcore::kPcscSuccess) return states;
    for (size_t i = 0; i < states.size(); ++i) {
      if (pcsc.refresh(i) != ekcore::kPcscSuccess) continue;
      states[i].cardPresent = (pcsc.eventState(i) & ekcore::kStatePresent) != 0;
    }
    return states;
  }

  std::unique_ptr<CardWatch> openWatch(const std::optional<std::string>& readerPrefix,
                                       int32_t& status) override {
    auto watch = std::make_unique<CoreCardWatch>(readerPrefix);
    status = watch->startStatus();
    if (status != 0) return nullptr;  // the server tries again later instead of at once
    return watch;
  }

  std::string statusName(int32_t status) override { return ekcore::statusInfo(status).name; }
  std::string statusText(int32_t status) override {
    return ekcore::statusInfo(status).explanation;
  }

 private:
  // The library's list is filled once per loading, so it is asked once.
  std::vector<ekcore::ReaderEntry> readerEntries() {
    const std::lock_guard<std::mutex> lock(entriesMutex_);
    if (!entries_) {
      std::vector<ekcore::ReaderEntry> entries;
      std::string action;
      const std::lock_guard<std::mutex> library(libraryMutex);
      if (ekcore::listReaderEntries(entries, action) != 0) return {};
      entries_ = entries;
    }
    return *entries_;
  }

  ekcore::TrustAnchors anchors_;
  std::mutex entriesMutex_;
  std::optional<std::vector<ekcore::ReaderEntry>> entries_;
};

}  // namespace

std::unique_ptr<CardService> makeCardService(std::vector<std::string> trustPaths) {
  return std::make_unique<CoreCardService>(std::move(trustPaths));
}

std::string checkTrustPaths(const std::vector<std::string>& trustPaths) {
  ekcore::TrustAnchors anchors;
  std::string problem;
  anchors.load(trustPaths, problem);
  return problem;
}

}  // namespace ekbridge

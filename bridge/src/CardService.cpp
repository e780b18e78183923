// The card side over eKestrelCore: its one read and its JSON, the library's reader list, and
// ekestrel-read's PC/SC wait for the watch.

#include "CardService.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "JsonText.h"

#include "CardRead.h"
#include "PcscWait.h"
#include "ReaderChoice.h"
#include "StatusText.h"
#include "Trust.h"
#include "Watch.h"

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

class PcscCardWatch : public CardWatch {
 public:
  PcscCardWatch(std::vector<std::string> names, CardReadFunction read)
      : names_(std::move(names)), read_(std::move(read)), arrivals_(names_.size()),
        present_(names_.size(), false), gone_(names_.size(), false) {}

  // Readers missing already at the start are left out without an event; none left is
  // SCARD_E_UNKNOWN_READER. A card in a reader at the start is no news: the status shows it.
  uint32_t open() {
    if (const uint32_t result = pcsc_.open(names_)) return result;
    for (size_t i = 0; i < names_.size(); ++i) {
      pcsc_.refresh(i);
      const uint32_t state = pcsc_.eventState(i);
      gone_[i] = (state & ekread::kStateUnknown) != 0;
      present_[i] = (state & ekread::kStatePresent) != 0;
      arrivals_[i].handled(state);
    }
    return std::find(gone_.begin(), gone_.end(), false) == gone_.end() ? 0x80100009 : 0;
  }

  bool ended() const override {
    return failed_ || std::find(gone_.begin(), gone_.end(), false) == gone_.end();
  }

  std::vector<std::string> next(uint32_t timeoutMs) override {
    std::vector<std::string> events;
    const uint32_t result = pcsc_.wait(timeoutMs);
    if (result == ekread::kPcscTimeout) return events;
    bool anyUnknown = false;
    for (size_t i = 0; i < names_.size(); ++i) {
      anyUnknown = anyUnknown || (!gone_[i] && (pcsc_.eventState(i) & ekread::kStateUnknown));
    }
    for (size_t i = 0; i < names_.size(); ++i) {
      if (gone_[i]) continue;
      const bool unknown = (pcsc_.eventState(i) & ekread::kStateUnknown) != 0;
      if (unknown || (result == ekread::kPcscUnknownReader && !anyUnknown)) {
        gone_[i] = true;
        events.push_back(eventJson("reader-gone", names_[i]));
      }
    }
    if (result != 0) {
      failed_ = result != ekread::kPcscUnknownReader;
      return events;
    }
    for (size_t i = 0; i < names_.size(); ++i) {
      if (gone_[i]) continue;
      const bool present = (pcsc_.eventState(i) & ekread::kStatePresent) != 0;
      const bool arrived = arrivals_[i].arrived(pcsc_.eventState(i));
      // A new card where one was means that one left, even when no look saw the reader empty.
      if (present_[i] && (!present || arrived)) events.push_back(eventJson("removed", names_[i]));
      present_[i] = present;
      if (!arrived) continue;
      events.push_back(eventJson("inserted", names_[i]));
      if (const std::optional<CardAnswer> answer = read_(names_[i])) {
        events.push_back(readEvent(names_[i], *answer));
      }
      // What the read itself changed (the card's reset) is no new card.
      pcsc_.refresh(i);
      arrivals_[i].handled(pcsc_.eventState(i));
    }
    return events;
  }

 private:
  static std::string readEvent(const std::string& reader, const CardAnswer& answer) {
    if (answer.status != 0) {
      const ekcore::StatusInfo info = ekcore::statusInfo(answer.status);
      return jsonText(json{{"event", "error"},
                  {"reader", reader},
                  {"error", {{"status", info.name}, {"text", info.explanation},
                             {"action", answer.action}}}});
    }
    // The card's JSON goes in as ekestrel-read wrote it.
    return "{\"event\": \"read\", \"reader\": " + jsonText(json(reader)) +
           ", \"card\": " + answer.json + "}";
  }

  std::vector<std::string> names_;
  CardReadFunction read_;
  ekread::PcscWait pcsc_;
  std::vector<ekread::CardArrivals> arrivals_;
  std::vector<bool> present_;
  std::vector<bool> gone_;
  bool failed_ = false;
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
    ekread::PcscWait pcsc;
    if (names.empty() || pcsc.open(names) != 0) return states;
    pcsc.wait(0);
    for (size_t i = 0; i < states.size(); ++i) {
      states[i].cardPresent = (pcsc.eventState(i) & ekread::kStatePresent) != 0;
    }
    return states;
  }

  std::unique_ptr<CardWatch> openWatch(const std::optional<std::string>& readerPrefix,
                                       CardReadFunction read, int32_t& status) override {
    const std::vector<ekcore::ReaderEntry> entries = readerEntries();
    std::vector<std::string> names;
    if (readerPrefix) {
      if (const ekcore::ReaderEntry* entry = ekcore::readerForPrefix(entries, *readerPrefix)) {
        names.push_back(entry->name);
      }
    } else {
      for (const ekcore::ReaderEntry* entry : ekcore::selectableReaders(entries)) {
        names.push_back(entry->name);
      }
    }
    status = 0;
    if (names.empty()) {
      status = static_cast<int32_t>(readerPrefix ? 0x80100009 : 0x8010002E);
      return nullptr;
    }
    auto watch = std::make_unique<PcscCardWatch>(names, std::move(read));
    status = static_cast<int32_t>(watch->open());
    return status == 0 ? std::move(watch) : nullptr;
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

// The card side over ekestrel-read's own code, run in-process: its output is the bridge's
// answer, byte for byte, and its error line gives the status.

#include "CardService.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "PcscWait.h"
#include "ReaderChoice.h"
#include "ReaderProgram.h"
#include "StatusText.h"
#include "Verify.h"
#include "Watch.h"

namespace ekbridge {
namespace {

using nlohmann::json;

// A failure line of ekestrel-read: "ekestrel-read: ACTION: NAME (0xHHHHHHHH): TEXT".
CardAnswer failureOf(const std::string& errorText) {
  CardAnswer answer;
  answer.status = -1;
  answer.action = "reading the card";
  const std::string program = "ekestrel-read: ";
  const size_t code = errorText.find(" (0x");
  if (errorText.compare(0, program.size(), program) != 0 || code == std::string::npos) {
    return answer;
  }
  const size_t nameStart = errorText.rfind(": ", code);
  if (nameStart == std::string::npos || nameStart < program.size()) return answer;
  answer.action = errorText.substr(program.size(), nameStart - program.size());
  answer.status = static_cast<int32_t>(std::stoul(errorText.substr(code + 4, 8), nullptr, 16));
  return answer;
}

// The library keeps one global state: one call at a time, whichever thread asks.
std::mutex libraryMutex;

CardAnswer runReadProgram(const std::vector<std::string>& args) {
  const std::lock_guard<std::mutex> lock(libraryMutex);
  std::ostringstream out, err;
  const int exitCode = ekread::runReader(args, out, err);
  if (exitCode == ekread::kExitSuccess || exitCode == ekread::kExitNotGenuine) {
    return {0, "", out.str()};
  }
  return failureOf(err.str());
}

std::string eventJson(const char* event, const std::string& reader) {
  return json{{"event", event}, {"reader", reader}}.dump();
}

class PcscCardWatch : public CardWatch {
 public:
  PcscCardWatch(std::vector<std::string> names, CardReadFunction read)
      : names_(std::move(names)), read_(std::move(read)), arrivals_(names_.size()),
        present_(names_.size(), false), gone_(names_.size(), false) {}

  // Readers missing already at the start are left out without an event; none left is
  // SCARD_E_UNKNOWN_READER.
  uint32_t open() {
    if (const uint32_t result = pcsc_.open(names_)) return result;
    for (size_t i = 0; i < names_.size(); ++i) {
      pcsc_.refresh(i);
      gone_[i] = (pcsc_.eventState(i) & ekread::kStateUnknown) != 0;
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
      if (present_[i] && !present) events.push_back(eventJson("removed", names_[i]));
      present_[i] = present;
      if (!arrivals_[i].arrived(pcsc_.eventState(i))) continue;
      events.push_back(eventJson("inserted", names_[i]));
      events.push_back(readEvent(names_[i], read_(names_[i])));
      // What the read itself changed (the card's reset) is no new card.
      pcsc_.refresh(i);
      arrivals_[i].handled(pcsc_.eventState(i));
    }
    return events;
  }

 private:
  static std::string readEvent(const std::string& reader, const CardAnswer& answer) {
    if (answer.status != 0) {
      const ekread::StatusInfo info = ekread::statusInfo(answer.status);
      return json{{"event", "error"},
                  {"reader", reader},
                  {"error", {{"status", info.name}, {"text", info.explanation},
                             {"action", answer.action}}}}
          .dump();
    }
    // The card's JSON goes in as ekestrel-read wrote it.
    return "{\"event\": \"read\", \"reader\": " + json(reader).dump() +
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

class LibraryCardService : public CardService {
 public:
  explicit LibraryCardService(std::vector<std::string> trustPaths)
      : trustPaths_(std::move(trustPaths)) {}

  CardAnswer listReaders() override { return runReadProgram({"--list", "--json"}); }

  CardAnswer readCard(const std::optional<std::string>& readerPrefix, bool verify) override {
    std::vector<std::string> args{"--json"};
    if (readerPrefix) args.insert(args.end(), {"--reader", *readerPrefix});
    if (verify) {
      args.push_back("--verify");
      for (const std::string& path : trustPaths_) args.insert(args.end(), {"--trust", path});
    }
    return runReadProgram(args);
  }

  std::vector<ReaderState> readerStates() override {
    std::vector<ReaderState> states;
    for (const ekread::ReaderEntry& entry : readerEntries()) states.push_back({entry.name, false});
    std::vector<std::string> names;
    for (const ReaderState& state : states) names.push_back(state.name);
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
    const std::vector<ekread::ReaderEntry> entries = readerEntries();
    std::vector<std::string> names;
    if (readerPrefix) {
      if (const ekread::ReaderEntry* entry = ekread::readerForPrefix(entries, *readerPrefix)) {
        names.push_back(entry->name);
      }
    } else {
      for (const ekread::ReaderEntry* entry : ekread::selectableReaders(entries)) {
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

  std::string statusName(int32_t status) override { return ekread::statusInfo(status).name; }
  std::string statusText(int32_t status) override {
    return ekread::statusInfo(status).explanation;
  }

 private:
  // The library's list is filled once per loading, so it is asked once.
  std::vector<ekread::ReaderEntry> readerEntries() {
    const std::lock_guard<std::mutex> lock(entriesMutex_);
    if (!entries_) {
      const CardAnswer answer = listReaders();
      if (answer.status != 0) return {};
      const json list = json::parse(answer.json, nullptr, false);
      if (list.is_discarded() || !list.contains("readers")) return {};
      std::vector<ekread::ReaderEntry> entries;
      int32_t index = 0;
      for (const json& name : list["readers"]) {
        if (name.is_string()) entries.push_back({index++, name.get<std::string>()});
      }
      entries_ = entries;
    }
    return *entries_;
  }

  std::vector<std::string> trustPaths_;
  std::mutex entriesMutex_;
  std::optional<std::vector<ekread::ReaderEntry>> entries_;
};

}  // namespace

std::unique_ptr<CardService> makeCardService(std::vector<std::string> trustPaths) {
  return std::make_unique<LibraryCardService>(std::move(trustPaths));
}

std::string checkTrustPaths(const std::vector<std::string>& trustPaths) {
  ekread::TrustAnchors anchors;
  return anchors.load(trustPaths);
}

}  // namespace ekbridge

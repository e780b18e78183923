// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the bridge asks of the card side: the reader list, a read (verified or not) as the one
// JSON form ekestrel-read --json prints, and the watch for cards. The bridge adds transport
// only; every answer here comes from the same code as ekestrel-read's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ekbridge {

struct CardAnswer {
  int32_t status = 0;  // 0 on success, else the library's or PC/SC's status
  std::string action;  // what was being done when it failed
  std::string json;    // on success: the answer's JSON text
};

struct ReaderState {
  std::string name;
  bool cardPresent = false;
};

// Waits for cards. Each event is one JSON object: {"event": "inserted" | "removed" |
// "reader-gone" | "service-gone" | "service-back", "reader": NAME, ...}.
class CardWatch {
 public:
  virtual ~CardWatch() = default;
  // Waits up to timeoutMs; the events that happened meanwhile (none when nothing did). A card
  // that arrived is read before the next call, which takes what the read changed as no news.
  virtual std::vector<std::string> next(uint32_t timeoutMs) = 0;
  // True once the watch has nothing left to watch (its readers went, or PC/SC failed): it is
  // opened again later.
  virtual bool ended() const = 0;
};

class CardService {
 public:
  virtual ~CardService() = default;
  // {"readers": [NAME, ...]} as ekestrel-read --list --json prints it.
  virtual CardAnswer listReaders() = 0;
  // The card's JSON as ekestrel-read --json [--reader PREFIX] [--verify] prints it.
  virtual CardAnswer readCard(const std::optional<std::string>& readerPrefix, bool verify) = 0;
  // The readers and whether each holds a card, without touching any card.
  virtual std::vector<ReaderState> readerStates() = 0;
  // The watch over the reader the prefix selects, or every reader; null with status set when it
  // cannot be opened.
  virtual std::unique_ptr<CardWatch> openWatch(const std::optional<std::string>& readerPrefix,
                                               int32_t& status) = 0;
  // The status's name and plain-language text, as ekestrel-read prints them.
  virtual std::string statusName(int32_t status) = 0;
  virtual std::string statusText(int32_t status) = 0;
};

// The card side of this build: the library through ekestrel-read's own code.
std::unique_ptr<CardService> makeCardService(std::vector<std::string> trustPaths);

// Empty when the trust paths load, else why not.
std::string checkTrustPaths(const std::vector<std::string>& trustPaths);

}  // namespace ekbridge

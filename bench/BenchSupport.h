// SPDX-License-Identifier: Apache-2.0
#pragma once

// Pieces the measurement programs share: the sample card, the shipped library loaded as a host
// loads it, a card that answers from a recording, and the kinds of command units.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ApiExports.h"
#include "LoadedLibrary.h"
#include "cardsim/CardImage.h"
#include "cardsim/SimulatedCard.h"
#include "eKestrelAPI.h"

namespace bench {

using cardsim::ByteVector;
// The nine exports as the tests resolve them.
using Exports = ::Exports;

// samples/full.json, served under the given protocol (with that protocol's usual ATR).
cardsim::CardImage fullSample(cardsim::Protocol protocol);
const char* protocolName(cardsim::Protocol protocol);

// The shipped library, loaded on construction (its global objects are built) and unloaded on
// destruction (they are destroyed, every reader with them).
class Library {
 public:
  Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Empty when loaded with all nine exports, else what is missing.
  const std::string& problem() const { return problem_; }
  void* address(const char* exportName) const { return loaded_.byName(exportName); }

  Exports api;

 private:
  LoadedLibrary loaded_;
  std::string problem_;
};

struct RecordedExchange {
  ByteVector command;
  ByteVector response;  // data, SW1, SW2
};

// Answers the recorded exchanges in order and starts over at every reset, as a card does that
// is read the same way after each reset. It neither decodes nor logs, so a card read through it
// costs next to nothing beyond the reader's own work. A command other than the recorded one is
// counted and answered 6F 00.
class ReplayCard : public cardsim::SimulatedCard {
 public:
  ReplayCard(ByteVector atr, cardsim::Protocol protocol, std::vector<RecordedExchange> exchanges)
      : atr_(std::move(atr)), protocol_(protocol), exchanges_(std::move(exchanges)) {}

  ByteVector atr() const override { return atr_; }
  cardsim::Protocol preferredProtocol() const override { return protocol_; }
  void reset() override { next_ = 0; }
  ByteVector transmit(const ByteVector& command, cardsim::Protocol protocol) override;
  bool removed() const override { return false; }

  int64_t mismatches() const { return mismatches_; }
  const std::vector<RecordedExchange>& exchanges() const { return exchanges_; }

 private:
  ByteVector atr_;
  cardsim::Protocol protocol_;
  std::vector<RecordedExchange> exchanges_;
  size_t next_ = 0;
  int64_t mismatches_ = 0;
};

enum class CommandKind { SelectApplication, SelectFile, ReadBinary, GetResponse, Other, Count };
CommandKind kindOf(const ByteVector& command);
const char* kindName(CommandKind kind);

// The file bytes one READ BINARY answer of the card carries: the image's chunk size, at most what
// a 256-byte answer holds after the tag 53 and its length field.
int32_t chunkOf(const cardsim::CardImage& image);
// When the answer data form a data object 53, the number of file bytes it carries; else -1.
int32_t chunkBytesIn(const ByteVector& response);

std::string hexText(const ByteVector& bytes);

}  // namespace bench

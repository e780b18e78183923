// SPDX-License-Identifier: Apache-2.0
// CPU cost of the card layer inside the process: each registration file's parser on its
// re-encoded sample content, and readTwoObjects (reading a file and re-encoding its first two
// data objects) over a reader that replays the sample card's answers.
//   ekestrel_bench_card [benchmark options]

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CardOnlyReader.h"
#include "api/Globals.h"
#include "card/Application.h"
#include "card/RegistrationRecords.h"
#include "cardsim/VirtualCard.h"
#include "reader/Reader.h"

namespace {

using bench::ByteVector;
using bench::RecordedExchange;

constexpr uint16_t kRegistrationFiles[] = {0xD001, 0xD011, 0xD021, 0xD031};

// A connected reader with a card present; only transmit is left to the subclasses.
class BenchReader : public CardOnlyReader {
 public:
  explicit BenchReader(cardsim::Protocol protocol)
      : CardOnlyReader("Kestrel Bench Reader",
                       protocol == cardsim::kT0 ? pcsc::kProtocolT0 : pcsc::kProtocolT1) {}

 protected:
  static int32_t deliver(const ByteVector& unit, byte* response, pcsc::Dword* capacity) {
    return CardOnlyReader::deliver(unit.data(), unit.size(), response, capacity);
  }
};

// Hands every unit to the virtual card and keeps the exchanges.
class RecordingReader : public BenchReader {
 public:
  explicit RecordingReader(cardsim::VirtualCard& card)
      : BenchReader(card.preferredProtocol()), card_(card) {}

  int32_t transmit(const byte* command, pcsc::Dword length, byte* response,
                   pcsc::Dword* capacity) override {
    RecordedExchange exchange{ByteVector(command, command + length), {}};
    exchange.response = card_.transmit(exchange.command, card_.preferredProtocol());
    log.push_back(exchange);
    return deliver(exchange.response, response, capacity);
  }

  std::vector<RecordedExchange> log;

 private:
  cardsim::VirtualCard& card_;
};

// Answers the recorded exchanges in turn, starting over after the last one.
class ReplayReader : public BenchReader {
 public:
  ReplayReader(cardsim::Protocol protocol, std::vector<RecordedExchange> exchanges)
      : BenchReader(protocol), exchanges_(std::move(exchanges)) {}

  int32_t transmit(const byte* command, pcsc::Dword length, byte* response,
                   pcsc::Dword* capacity) override {
    const RecordedExchange& next = exchanges_[next_];
    next_ = (next_ + 1) % exchanges_.size();
    if (next.command.size() != length || std::memcmp(next.command.data(), command, length) != 0) {
      ++mismatches;
      return pcsc::kCommError;
    }
    return deliver(next.response, response, capacity);
  }

  int64_t mismatches = 0;

 private:
  std::vector<RecordedExchange> exchanges_;
  size_t next_ = 0;
};

// What reading one registration file of the sample card takes and gives.
struct FileReading {
  std::vector<RecordedExchange> exchanges;  // SELECT FILE and READ BINARY (and GET RESPONSE)
  ByteVector twoObjects;                    // what readTwoObjects delivers
};

// Reads the four registration files of the sample card through the library's own
// openApplication and readTwoObjects; empty when that fails.
std::map<uint16_t, FileReading> readSample(cardsim::Protocol protocol) {
  cardsim::VirtualCard card(bench::fullSample(protocol));
  RecordingReader reader(card);
  api::started = true;
  api::selectedReader = &reader;
  const int32_t opened = openApplication();
  api::selectedReader = nullptr;
  api::started = false;
  std::map<uint16_t, FileReading> files;
  if (opened != 0) return files;
  for (const uint16_t fileId : kRegistrationFiles) {
    const size_t first = reader.log.size();
    Bytes content;
    if (readTwoObjects(reader, fileId, content) != 0) return {};
    files[fileId] = {{reader.log.begin() + static_cast<std::ptrdiff_t>(first), reader.log.end()},
                     ByteVector(content.data(), content.data() + content.length())};
  }
  return files;
}

const std::map<uint16_t, FileReading>& sample(cardsim::Protocol protocol) {
  static const std::map<uint16_t, FileReading> t0 = readSample(cardsim::kT0);
  static const std::map<uint16_t, FileReading> t1 = readSample(cardsim::kT1);
  return protocol == cardsim::kT0 ? t0 : t1;
}

// reset and parse, as card processing does them; refilling the content buffer (a copy into the
// block it already has) is inside the loop.
template <typename Record>
void parse(benchmark::State& state, uint16_t fileId) {
  const auto found = sample(cardsim::kT1).find(fileId);
  if (found == sample(cardsim::kT1).end()) {
    state.SkipWithError("the sample card could not be read");
    return;
  }
  const ByteVector& encoded = found->second.twoObjects;
  Record record;
  Bytes content;
  for (auto _ : state) {
    content.define(encoded.data(), static_cast<int32_t>(encoded.size()));
    record.reset();
    if (!record.parse(content)) {
      state.SkipWithError("the parser refused the sample file");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded.size()));
}

void readTwoObjectsReplayed(benchmark::State& state, cardsim::Protocol protocol, uint16_t fileId) {
  const auto found = sample(protocol).find(fileId);
  if (found == sample(protocol).end()) {
    state.SkipWithError("the sample card could not be read");
    return;
  }
  ReplayReader reader(protocol, found->second.exchanges);
  Bytes target;
  for (auto _ : state) {
    if (readTwoObjects(reader, fileId, target) != 0) {
      state.SkipWithError("readTwoObjects failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  if (reader.mismatches != 0) state.SkipWithError("other commands than recorded");
  state.counters["exchanges"] = static_cast<double>(found->second.exchanges.size());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(found->second.twoObjects.size()));
}

std::string fileName(uint16_t fileId) {
  char text[8];
  std::snprintf(text, sizeof text, "D%03X", fileId & 0x0FFF);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("parse/D001", parse<FileD001Record>, 0xD001);
  benchmark::RegisterBenchmark("parse/D011", parse<FileD011Record>, 0xD011);
  benchmark::RegisterBenchmark("parse/D021", parse<FileD021Record>, 0xD021);
  benchmark::RegisterBenchmark("parse/D031", parse<FileD031Record>, 0xD031);
  for (const cardsim::Protocol protocol : {cardsim::kT1, cardsim::kT0}) {
    for (const uint16_t fileId : kRegistrationFiles) {
      const std::string name =
          "readTwoObjects/" + fileName(fileId) + "/" + bench::protocolName(protocol);
      benchmark::RegisterBenchmark(name.c_str(), readTwoObjectsReplayed, protocol, fileId)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

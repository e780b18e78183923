// SPDX-License-Identifier: Apache-2.0
// Command units the library sends per card operation, counted in the fake PC/SC's exchange log,
// beside the least the card protocol allows for the same files and chunk size:
//
//   minimum = 1 SELECT AID + sum over the files read of (1 SELECT FILE + ceil(size / chunk) READ BINARY)
//             under T=0 plus one GET RESPONSE for each SELECT FILE and each READ BINARY, since
//             no Le travels with a command that carries data and the card announces its answer
//             with 61xx
//
// where chunk is the number of file bytes one READ BINARY answer of the card holds.
//   ekestrel_exchange_count

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakeCard.h"
#include "cardsim/VirtualCard.h"

namespace {

using bench::CommandKind;

struct Operation {
  std::string name;
  std::vector<uint16_t> files;  // in the order the operation reads them
  int32_t (*run)(bench::Exports& api, int32_t type);
  int32_t type;
};

int32_t processCard(bench::Exports& api, int32_t) { return api.sdProcessNewCard(); }

int32_t readRegistration(bench::Exports& api, int32_t type) {
  static RawRegistration record;
  return api.sdReadRegistration(&record, type);
}

const Operation kOperations[] = {
    {"sdProcessNewCard", {0xD001, 0xD011, 0xD021, 0xD031}, processCard, 0},
    {"sdReadRegistration(1)", {0xD001, 0xE001, 0xC001}, readRegistration, 1},
    {"sdReadRegistration(2)", {0xD011, 0xE011, 0xC011}, readRegistration, 2},
    {"sdReadRegistration(3)", {0xD021, 0xE021, 0xC021}, readRegistration, 3},
};

constexpr auto kKinds = static_cast<size_t>(CommandKind::Count);
using KindCounts = std::array<int32_t, kKinds>;

int32_t total(const KindCounts& counts) {
  int32_t sum = 0;
  for (const int32_t count : counts) sum += count;
  return sum;
}

KindCounts minimumFor(const cardsim::CardImage& image, const Operation& operation) {
  KindCounts counts{};
  const int32_t chunk = bench::chunkOf(image);
  counts[size_t(CommandKind::SelectApplication)] = 1;
  for (const uint16_t fileId : operation.files) {
    const auto size = static_cast<int32_t>(image.files.at(fileId).content.size());
    const int32_t reads = (size + chunk - 1) / chunk;
    counts[size_t(CommandKind::SelectFile)] += 1;
    counts[size_t(CommandKind::ReadBinary)] += reads;
    if (image.protocol == cardsim::kT0) counts[size_t(CommandKind::GetResponse)] += 1 + reads;
  }
  return counts;
}

std::string fileSizes(const cardsim::CardImage& image, const Operation& operation) {
  std::string text;
  for (const uint16_t fileId : operation.files) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%s%04X %zu", text.empty() ? "" : ", ", fileId,
                  image.files.at(fileId).content.size());
    text += entry;
  }
  return text;
}

std::string countsText(const KindCounts& counts) {
  std::string text;
  for (size_t kind = 0; kind < kKinds; ++kind) {
    if (counts[kind] == 0) continue;
    text += (text.empty() ? "" : " + ") + std::to_string(counts[kind]) + " " +
            bench::kindName(CommandKind(kind));
  }
  return text;
}

// Runs every operation once over the sample card under the protocol and prints its line.
bool countUnder(cardsim::Protocol protocol) {
  const cardsim::CardImage image = bench::fullSample(protocol);
  bench::FakeSetup setup(1, [&] { return std::make_shared<cardsim::VirtualCard>(image); });
  if (!setup.startAndSelect()) {
    std::fprintf(stderr, "ekestrel_exchange_count: %s\n", setup.problem().c_str());
    return false;
  }
  int32_t largestChunk = 0;
  for (const Operation& operation : kOperations) {
    const size_t first = setup.exchangeCount();
    const int32_t status = operation.run(setup.api(), operation.type);
    if (status != 0) {
      std::fprintf(stderr, "ekestrel_exchange_count: %s under %s gave %d\n", operation.name.c_str(),
                   bench::protocolName(protocol), status);
      return false;
    }
    KindCounts sent{};
    for (const bench::RecordedExchange& exchange : setup.exchangesFrom(first)) {
      ++sent[size_t(bench::kindOf(exchange.command))];
      largestChunk = std::max(largestChunk, bench::chunkBytesIn(exchange.response));
    }
    const KindCounts minimum = minimumFor(image, operation);
    std::printf("%-22s %s  sent %3d  minimum %3d  %s\n", operation.name.c_str(),
                bench::protocolName(protocol), total(sent), total(minimum),
                total(sent) == total(minimum) ? "(at the minimum)" : "(ABOVE the minimum)");
    std::printf("%-26s sent:    %s\n", "", countsText(sent).c_str());
    std::printf("%-26s minimum: %s\n", "", countsText(minimum).c_str());
    std::printf("%-26s files (bytes): %s\n", "", fileSizes(image, operation).c_str());
  }
  std::printf("%-26s chunk: %d file bytes per READ BINARY answer (largest seen: %d)\n", "",
              bench::chunkOf(image), largestChunk);
  return true;
}

}  // namespace

int main() {
  std::printf("Command units per card operation, sample card samples/full.json over the fake PC/SC\n");
  std::printf("minimum = 1 SELECT AID + per file (1 SELECT FILE + ceil(size/chunk) READ BINARY),\n"
              "          under T=0 plus 1 GET RESPONSE per SELECT FILE and per READ BINARY\n\n");
  bool ok = countUnder(cardsim::kT1);
  std::printf("\n");
  ok = countUnder(cardsim::kT0) && ok;
  return ok ? 0 : 1;
}

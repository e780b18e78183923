// SPDX-License-Identifier: Apache-2.0
// Time per command exchange through pcsc-lite, pcscd, vpcd and ekestrel-vcard, with the card
// program's TCP tuning (TCP_NODELAY, TCP_QUICKACK) and without it.
//   stack_exchange_benchmark [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "CardSession.h"
#include "StackImages.h"
#include "pcscstack/PcscStack.h"

namespace {

using pcscstack::PcscStack;
using stacktest::ByteVector;
using stacktest::CardSession;

constexpr char kReader[] = "Kestrel Bench";

// Times a single SELECT per iteration. It uses transmit, not command, so each iteration is exactly
// one SCardTransmit, with no Le added and no GET RESPONSE to follow. Connecting happens before the
// loop and is not timed.
void exchange(benchmark::State& state, const std::string& reader) {
  CardSession session(reader);
  if (session.connect() != SCARD_S_SUCCESS) {
    state.SkipWithError("no card");
    return;
  }
  const ByteVector select = stacktest::selectApplication();
  for (auto _ : state) {
    if (session.transmit(select).statusWord() != 0x9000) {
      state.SkipWithError("SELECT failed");
      return;
    }
  }
}

// The registration files in a row, as a full card read does them.
void registrationFiles(benchmark::State& state, const std::string& reader) {
  CardSession session(reader);
  if (session.connect() != SCARD_S_SUCCESS) {
    state.SkipWithError("no card");
    return;
  }
  // Taken after connecting and before the loop, so the counter below is the average per iteration:
  // 200 transmits over 5 iterations give 40. Under T=1 these are the application SELECT, four file
  // SELECTs and the READ BINARY commands.
  const int before = session.transmits();
  for (auto _ : state) {
    session.transmit(stacktest::selectApplication());
    for (const uint16_t file : {0xD001, 0xD011, 0xD021, 0xD031}) {
      ByteVector content;
      if (!session.readFile(file, content).empty()) {
        state.SkipWithError("file read failed");
        return;
      }
    }
  }
  state.counters["exchanges"] = static_cast<double>(session.transmits() - before) /
                                static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the benchmark library's own options out of argc and argv.
  benchmark::Initialize(&argc, argv);
  PcscStack stack;
  stack.addReader(kReader);
  const pcscstack::StartResult started = stack.start();
  if (started.outcome != pcscstack::StartResult::kStarted) {
    std::fprintf(stderr, "stack_exchange_benchmark: %s\n", started.message.c_str());
    return 1;
  }
  const std::string tuned = PcscStack::readerName(kReader, 0);
  const std::string plain = PcscStack::readerName(kReader, 1);
  // Both readers get a card from this one image, on the same running stack, so the TCP tuning is
  // the only option that differs between the paired benchmarks.
  const std::string image =
      stacktest::writeImage(stack.directory(), "card.json", stacktest::kT1Atr, "T=1");
  pcscstack::CardOptions untuned;
  untuned.tuneTcp = false;
  // The braced list is built before the loop body runs, so both insertions are attempted even when
  // the first one fails; the first failure is then reported and ends the program.
  for (const auto& inserted : {stack.insertCard(tuned, image), stack.insertCard(plain, image, untuned)}) {
    if (!inserted) {
      std::fprintf(stderr, "stack_exchange_benchmark: %s\n", inserted.message.c_str());
      return 1;
    }
  }

  // Real time: the exchange waits on pcscd and the card program, not on this process.
  benchmark::RegisterBenchmark("SELECT/T=1/nodelay+quickack", exchange, tuned)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  // Iterations(40) fixes the count; without it the library would repeat the exchange until its
  // minimum time is reached. The tuned benchmarks leave the count to the library.
  benchmark::RegisterBenchmark("SELECT/T=1/plain TCP", exchange, plain)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(40);
  benchmark::RegisterBenchmark("D001-D031/T=1/nodelay+quickack", registrationFiles, tuned)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("D001-D031/T=1/plain TCP", registrationFiles, plain)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stack.stop();
  // Read after stop(), once the benchmarks have run. A single problem is enough to make the exit
  // status 1, even though the timings have been printed.
  for (const std::string& problem : stack.problems()) {
    std::fprintf(stderr, "stack_exchange_benchmark: %s\n", problem.c_str());
  }
  return stack.problems().empty() ? 0 : 1;
}

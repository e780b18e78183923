// SPDX-License-Identifier: Apache-2.0
// CPU cost of the shipped library, loaded as a host loads it, over the fake PC/SC with cards that
// answer at once from a recording of the sample card.
//   ekestrel_bench_api [benchmark options]
//
// PcscCallsOnly/... issues the same PC/SC calls as one sdProcessNewCard straight to the fake, so
// sdProcessNewCard minus PcscCallsOnly is what the library itself spends.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <winscard.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakeCard.h"
#include "cardsim/VirtualCard.h"

namespace {

using bench::Exports;
using bench::FakeSetup;
using bench::ReplayCard;

// The fake logs every exchange without bound; beyond this many iterations it starts afresh
// (with the timer paused), so that its log neither grows without bound nor skews the figures.
constexpr int64_t kRefreshEvery = 2000;

using Operation = int32_t (*)(Exports&);

// Runs `rebuild` with the timer paused once every kRefreshEvery iterations.
class Refresh {
 public:
  // False when the rebuild failed.
  template <typename Rebuild>
  bool afterIteration(benchmark::State& state, Rebuild rebuild) {
    if (++iterations_ < kRefreshEvery) return true;
    iterations_ = 0;
    state.PauseTiming();
    const bool rebuilt = rebuild();
    state.ResumeTiming();
    return rebuilt;
  }

 private:
  int64_t iterations_ = 0;
};

int32_t processCard(Exports& api) { return api.sdProcessNewCard(); }

template <int32_t Type>
int32_t readRegistration(Exports& api) {
  static RawRegistration record;
  return api.sdReadRegistration(&record, Type);
}

// Runs `operation` once over the sample card and returns a card that answers what the library
// sent during it, in order.
std::shared_ptr<ReplayCard> replayCardFor(cardsim::Protocol protocol, Operation operation,
                                          std::string& problem) {
  const cardsim::CardImage image = bench::fullSample(protocol);
  FakeSetup setup(1, [&] { return std::make_shared<cardsim::VirtualCard>(image); });
  if (!setup.startAndSelect()) {
    problem = setup.problem();
    return nullptr;
  }
  const size_t first = setup.exchangeCount();
  const int32_t status = operation(setup.api());
  if (status != 0) {
    problem = "the sample card read gave " + std::to_string(status);
    return nullptr;
  }
  return std::make_shared<ReplayCard>(image.atr, protocol, setup.exchangesFrom(first));
}

// A fake with the replaying card in the first reader and the library started and selected.
std::unique_ptr<FakeSetup> startedSetup(const std::shared_ptr<ReplayCard>& card,
                                        std::string& problem) {
  auto setup = std::make_unique<FakeSetup>(1, [&] { return card; });
  if (!setup->startAndSelect()) {
    problem = setup->problem();
    return nullptr;
  }
  return setup;
}

void runOperation(benchmark::State& state, cardsim::Protocol protocol, Operation operation) {
  std::string problem;
  std::shared_ptr<ReplayCard> card = replayCardFor(protocol, operation, problem);
  std::unique_ptr<FakeSetup> setup = card ? startedSetup(card, problem) : nullptr;
  if (!setup) {
    state.SkipWithError(problem.c_str());
    return;
  }
  Refresh refresh;
  for (auto _ : state) {
    if (operation(setup->api()) != 0) {
      state.SkipWithError("the card read failed");
      break;
    }
    const bool ready = refresh.afterIteration(state, [&] {
      setup.reset();
      setup = startedSetup(card, problem);
      return setup != nullptr;
    });
    if (!ready) {
      state.SkipWithError(problem.c_str());
      break;
    }
  }
  if (card->mismatches() != 0) state.SkipWithError("the library sent other commands than recorded");
}

// What one sdProcessNewCard asks of PC/SC: the slot's state at once, the state again with a
// 1 ms time-out, a reconnect that resets the card, then the command units.
class DirectClient {
 public:
  explicit DirectClient(const std::string& reader) : reader_(reader), response_(65536) {
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) return;
    connected_ = SCardConnect(context_, reader_.c_str(), SCARD_SHARE_SHARED,
                              SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_,
                              &protocol_) == SCARD_S_SUCCESS;
  }
  ~DirectClient() {
    if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    if (context_) SCardReleaseContext(context_);
  }
  DirectClient(const DirectClient&) = delete;
  DirectClient& operator=(const DirectClient&) = delete;

  bool connected() const { return connected_; }

  bool readLikeTheLibrary(const std::vector<bench::RecordedExchange>& exchanges) {
    SCARD_READERSTATE slot{};
    for (const DWORD timeout : {DWORD{0}, DWORD{1}}) {
      slot.szReader = reader_.c_str();
      slot.dwCurrentState = SCARD_STATE_UNAWARE;
      if (SCardGetStatusChange(context_, timeout, &slot, 1) != SCARD_S_SUCCESS) return false;
    }
    if (SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                       SCARD_RESET_CARD, &protocol_) != SCARD_S_SUCCESS) {
      return false;
    }
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    for (const bench::RecordedExchange& exchange : exchanges) {
      DWORD length = static_cast<DWORD>(response_.size());
      if (SCardTransmit(card_, pci, exchange.command.data(),
                        static_cast<DWORD>(exchange.command.size()), nullptr, response_.data(),
                        &length) != SCARD_S_SUCCESS) {
        return false;
      }
    }
    return true;
  }

 private:
  std::string reader_;
  std::vector<uint8_t> response_;
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
  bool connected_ = false;
};

// The PC/SC calls one sdProcessNewCard makes, counted over the fake: empty when they are the
// ones DirectClient makes, else what differs.
std::string unlikeDirectClient(FakeSetup& setup, size_t transmits) {
  using fakepcsc::Function;
  constexpr auto kFunctions = static_cast<int32_t>(Function::Count);
  std::vector<int32_t> before;
  for (int32_t f = 0; f < kFunctions; ++f) before.push_back(fakepcsc::callCount(Function(f)));
  if (setup.api().sdProcessNewCard() != 0) return "sdProcessNewCard failed";
  std::string differences;
  for (int32_t f = 0; f < kFunctions; ++f) {
    const Function function = Function(f);
    const int32_t made = fakepcsc::callCount(function) - before[static_cast<size_t>(f)];
    const int32_t expected = function == Function::GetStatusChange ? 2
                             : function == Function::Reconnect     ? 1
                             : function == Function::Transmit      ? static_cast<int32_t>(transmits)
                                                                   : 0;
    if (made != expected) {
      differences += std::string(fakepcsc::functionName(function)) + " " + std::to_string(made) +
                     " times; ";
    }
  }
  return differences;
}

void pcscCallsOnly(benchmark::State& state, cardsim::Protocol protocol) {
  std::string problem;
  std::shared_ptr<ReplayCard> card = replayCardFor(protocol, processCard, problem);
  std::unique_ptr<FakeSetup> setup = card ? startedSetup(card, problem) : nullptr;
  if (!setup) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const std::vector<bench::RecordedExchange>& exchanges = card->exchanges();
  const std::string differences = unlikeDirectClient(*setup, exchanges.size());
  if (!differences.empty()) {
    state.SkipWithError(("sdProcessNewCard makes other PC/SC calls: " + differences).c_str());
    return;
  }
  auto client = std::make_unique<DirectClient>(bench::readerName(0));
  Refresh refresh;
  for (auto _ : state) {
    if (!client->readLikeTheLibrary(exchanges)) {
      state.SkipWithError("a PC/SC call failed");
      break;
    }
    const bool ready = refresh.afterIteration(state, [&] {
      client.reset();
      setup.reset();
      setup = startedSetup(card, problem);
      if (setup) client = std::make_unique<DirectClient>(bench::readerName(0));
      return setup != nullptr;
    });
    if (!ready) {
      state.SkipWithError(problem.c_str());
      break;
    }
  }
  if (card->mismatches() != 0) state.SkipWithError("the replay sent other commands than recorded");
}

template <typename Structure>
void readOut(benchmark::State& state, int32_t(EKESTREL_CALL* Exports::*function)(Structure*)) {
  std::string problem;
  std::shared_ptr<ReplayCard> card = replayCardFor(cardsim::kT1, processCard, problem);
  std::unique_ptr<FakeSetup> setup = card ? startedSetup(card, problem) : nullptr;
  if (!setup || setup->api().sdProcessNewCard() != 0) {
    state.SkipWithError(setup ? "sdProcessNewCard failed" : problem.c_str());
    return;
  }
  Structure data;
  for (auto _ : state) {
    if ((setup->api().*function)(&data) != 0) {
      state.SkipWithError("the read-out failed");
      break;
    }
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
}

constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kKeepEverything = 1 << 30;

int64_t minorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Each iteration starts a freshly loaded library: loading and unloading are not timed. Warm: the
// heap keeps what the last start freed, so the readers' blocks need no fresh pages. Cold: the
// heap hands every free page back before each start, so all of them are faulted in afresh, as
// at the first start in a host process. Page faults of the timed part are counted.
void startup(benchmark::State& state) {
  const auto readers = static_cast<int32_t>(state.range(0));
  const bool cold = state.range(1) != 0;
  const cardsim::CardImage image = bench::fullSample(cardsim::kT1);
  fakepcsc::reset();
  for (int32_t i = 0; i < readers; ++i) {
    if (!fakepcsc::addReader(bench::readerName(i)) ||
        !fakepcsc::insertCard(bench::readerName(i), std::make_shared<cardsim::VirtualCard>(image))) {
      state.SkipWithError("the fake refused a reader");
      return;
    }
  }
  mallopt(M_TRIM_THRESHOLD, cold ? kDefaultTrimThreshold : kKeepEverything);
  std::unique_ptr<bench::Library> library;
  int64_t faults = 0;
  int64_t mark = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (library) faults += minorPageFaults() - mark;
    library.reset();
    library = std::make_unique<bench::Library>();
    if (cold) malloc_trim(0);
    mark = minorPageFaults();
    state.ResumeTiming();
    if (!library->problem().empty() || library->api.sdStartup() != 0) {
      state.SkipWithError("sdStartup failed");
      break;
    }
  }
  faults += minorPageFaults() - mark;
  library.reset();
  fakepcsc::reset();
  mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["per reader"] = benchmark::Counter(
      iterations * readers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["page faults"] = static_cast<double>(faults) / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const cardsim::Protocol protocol : {cardsim::kT1, cardsim::kT0}) {
    const std::string suffix = std::string("/") + bench::protocolName(protocol);
    benchmark::RegisterBenchmark(("sdProcessNewCard" + suffix).c_str(), runOperation, protocol,
                                 processCard)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PcscCallsOnly/sdProcessNewCard" + suffix).c_str(),
                                 pcscCallsOnly, protocol)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("sdReadRegistration/1/T=1", runOperation, cardsim::kT1,
                               readRegistration<1>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("sdReadRegistration/2/T=1", runOperation, cardsim::kT1,
                               readRegistration<2>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("sdReadRegistration/3/T=1", runOperation, cardsim::kT1,
                               readRegistration<3>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("sdReadDocumentData", readOut<DocumentData>,
                               &Exports::sdReadDocumentData);
  benchmark::RegisterBenchmark("sdReadVehicleData", readOut<VehicleData>,
                               &Exports::sdReadVehicleData);
  benchmark::RegisterBenchmark("sdReadPersonalData", readOut<PersonalData>,
                               &Exports::sdReadPersonalData);
  benchmark::RegisterBenchmark("sdStartup", startup)
      ->ArgNames({"readers", "cold"})
      ->ArgsProduct({{1, 16, 64}, {0, 1}})
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

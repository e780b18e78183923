// SPDX-License-Identifier: Apache-2.0
// The library's overhead on the real PC/SC stack: a private pcscd with a vpcd virtual reader,
// ekestrel-vcard serving samples/full.json. In one run and alternating, it times full card reads
// (sdProcessNewCard) through libeKestrelAPI.so and replays that make the same PC/SC calls on the
// library's own context and card handle: the two state queries, the reset, the same command
// units with the same 64 KiB receive room. Both paths thus go through the same pcscd context
// thread and the same card program, equally often, so that neither runs warm while the other
// sits idle. It prints the medians, the time in each PC/SC call, and the ratio library / replay
// for each of several runs with their spread and the load average.
//   ekestrel_stack_overhead [--reads N] [--runs R]
// Exit status 0 when measured, 1 on failure, 3 when no PC/SC stack can run here.

#include <dlfcn.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "pcscstack/ChildProcess.h"
#include "pcscstack/PcscStack.h"

namespace {

using bench::ByteVector;
using bench::RecordedExchange;
using Clock = std::chrono::steady_clock;

constexpr char kFriendlyName[] = "Kestrel Overhead";
constexpr int32_t kWarmUp = 20;
constexpr DWORD kReceiveRoom = 65536;  // what the library offers SCardTransmit

const std::string kSamplePath = std::string(EKESTREL_SAMPLES_DIR) + "/full.json";

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

ByteVector parseHex(const std::string& text) {
  ByteVector bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
  return bytes;
}

// The card program's log: "> command" and "< response" lines, events after "#".
std::vector<RecordedExchange> exchangesInLog(const std::string& log) {
  std::vector<RecordedExchange> exchanges;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("> ", 0) == 0) exchanges.push_back({parseHex(line.substr(2)), {}});
    if (line.rfind("< ", 0) == 0 && !exchanges.empty()) exchanges.back().response = parseHex(line.substr(2));
  }
  return exchanges;
}

}  // namespace

// This program's own definitions of the PC/SC calls a card read makes stand in front of
// pcsc-lite's for the library and for the bare client alike (the program exports them); each
// hands the call on unchanged and, while tracing is on, adds its time to the totals.
namespace trace {

enum Call { kGetStatusChange, kReconnect, kCancel, kConnect, kDisconnect, kTransmit, kCalls };
const char* const kNames[kCalls] = {"SCardGetStatusChange", "SCardReconnect", "SCardCancel",
                                    "SCardConnect", "SCardDisconnect", "SCardTransmit"};

struct Totals {
  int32_t count[kCalls] = {};
  double microseconds[kCalls] = {};
};

bool on = false;
Totals totals;

// The context, card handle and protocol record the library used last, seen while capturing.
struct Borrowed {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  const SCARD_IO_REQUEST* pci = nullptr;
};
bool capturing = false;
Borrowed seen;

template <typename Function>
Function platform(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

template <typename Function, typename... Arguments>
LONG timed(Call call, Function function, Arguments... arguments) {
  if (!on) return function(arguments...);
  const Clock::time_point start = Clock::now();
  const LONG result = function(arguments...);
  totals.microseconds[call] += microsecondsSince(start);
  ++totals.count[call];
  return result;
}

}  // namespace trace

extern "C" {

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                          DWORD count) {
  static const auto next = trace::platform<decltype(&SCardGetStatusChange)>("SCardGetStatusChange");
  if (trace::capturing) trace::seen.context = context;
  return trace::timed(trace::kGetStatusChange, next, context, timeout, states, count);
}

LONG SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                    LPDWORD active) {
  static const auto next = trace::platform<decltype(&SCardReconnect)>("SCardReconnect");
  if (trace::capturing) trace::seen.card = card;
  return trace::timed(trace::kReconnect, next, card, shareMode, protocols, initialization, active);
}

LONG SCardCancel(SCARDCONTEXT context) {
  static const auto next = trace::platform<decltype(&SCardCancel)>("SCardCancel");
  return trace::timed(trace::kCancel, next, context);
}

LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD protocols,
                  LPSCARDHANDLE card, LPDWORD active) {
  static const auto next = trace::platform<decltype(&SCardConnect)>("SCardConnect");
  return trace::timed(trace::kConnect, next, context, reader, shareMode, protocols, card, active);
}

LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
  static const auto next = trace::platform<decltype(&SCardDisconnect)>("SCardDisconnect");
  return trace::timed(trace::kDisconnect, next, card, disposition);
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE command,
                   DWORD commandLength, SCARD_IO_REQUEST* receivePci, LPBYTE response,
                   LPDWORD responseLength) {
  static const auto next = trace::platform<decltype(&SCardTransmit)>("SCardTransmit");
  if (trace::capturing) trace::seen.pci = sendPci;
  return trace::timed(trace::kTransmit, next, card, sendPci, command, commandLength, receivePci,
                      response, responseLength);
}

}  // extern "C"

namespace {

// A client that makes its calls on the library's own context and card handle, on the same
// reader, between the library's reads.
class BorrowingClient {
 public:
  BorrowingClient(std::string reader, const trace::Borrowed& library)
      : reader_(std::move(reader)), library_(library) {}

  // The command units only, each answer into a 64 KiB room of its own.
  LONG replay(const std::vector<RecordedExchange>& exchanges) {
    responses_.resize(exchanges.size());
    lengths_.resize(exchanges.size());
    for (size_t i = 0; i < exchanges.size(); ++i) {
      responses_[i].resize(kReceiveRoom);
      lengths_[i] = kReceiveRoom;
      const LONG result = SCardTransmit(library_.card, library_.pci, exchanges[i].command.data(),
                                        static_cast<DWORD>(exchanges[i].command.size()), nullptr,
                                        responses_[i].data(), &lengths_[i]);
      if (result != SCARD_S_SUCCESS) return result;
    }
    return SCARD_S_SUCCESS;
  }

  // The same through two 64 KiB blocks that are filled with zeros before every exchange, as the
  // library once did: the command copied into the one, the answer received into the other.
  LONG replayZeroingBlocks(const std::vector<RecordedExchange>& exchanges) {
    commandBlock_.resize(kReceiveRoom);
    responseBlock_.resize(kReceiveRoom);
    for (const RecordedExchange& exchange : exchanges) {
      std::memset(commandBlock_.data(), 0, commandBlock_.size());
      std::memcpy(commandBlock_.data(), exchange.command.data(), exchange.command.size());
      std::memset(responseBlock_.data(), 0, responseBlock_.size());
      DWORD length = kReceiveRoom;
      const LONG result = SCardTransmit(library_.card, library_.pci, commandBlock_.data(),
                                        static_cast<DWORD>(exchange.command.size()), nullptr,
                                        responseBlock_.data(), &length);
      if (result != SCARD_S_SUCCESS) return result;
    }
    return SCARD_S_SUCCESS;
  }

  // True when the last replay got the recorded responses.
  bool answeredAsRecorded(const std::vector<RecordedExchange>& exchanges) const {
    for (size_t i = 0; i < exchanges.size(); ++i) {
      if (ByteVector(responses_[i].begin(), responses_[i].begin() + static_cast<long>(lengths_[i])) !=
          exchanges[i].response) {
        return false;
      }
    }
    return true;
  }

  // The calls a library read makes besides its command units, in its order: the card test, the
  // state query in the connect, the reset.
  bool callsOfARead() {
    DWORD protocol = 0;
    return stateWithin(0) == SCARD_S_SUCCESS && stateWithin(1) == SCARD_S_SUCCESS &&
           SCardReconnect(library_.card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          SCARD_RESET_CARD, &protocol) == SCARD_S_SUCCESS;
  }

 private:
  LONG stateWithin(DWORD timeoutMs) {
    SCARD_READERSTATE slot{};
    slot.szReader = reader_.c_str();
    slot.dwCurrentState = SCARD_STATE_UNAWARE;
    return SCardGetStatusChange(library_.context, timeoutMs, &slot, 1);
  }

  std::string reader_;
  trace::Borrowed library_;
  std::vector<std::vector<uint8_t>> responses_;
  std::vector<DWORD> lengths_;
  std::vector<uint8_t> commandBlock_;
  std::vector<uint8_t> responseBlock_;
};

struct Options {
  int32_t reads = 300;
  int32_t runs = 3;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    int32_t* value = nullptr;
    if (std::strcmp(argv[i], "--reads") == 0) value = &options.reads;
    if (std::strcmp(argv[i], "--runs") == 0) value = &options.runs;
    if (value == nullptr || i + 1 >= argc) return false;
    *value = std::atoi(argv[++i]);
    if (*value < 1) return false;
  }
  return true;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "ekestrel_stack_overhead: %s\n", why.c_str());
  return 1;
}

// A card program of its own, without the log the stack's card programs write.
std::string serveQuietly(pcscstack::PcscStack& stack, const std::string& reader,
                         pcscstack::ChildProcess& program) {
  const std::string output = stack.directory() + "/quiet-" + std::to_string(stack.portOf(reader)) + ".out";
  std::string error = program.start(
      {EK_VCARD_PROGRAM, kSamplePath, std::to_string(stack.portOf(reader))}, output);
  if (!error.empty()) return error;
  const pcscstack::Result present = stack.waitForCard(reader, true);
  return present ? std::string() : present.message;
}

// One way of reading the card, with the time of each round and of its PC/SC calls by kind.
struct Timing {
  Timing(const char* name, std::function<bool()> run) : name(name), run(std::move(run)) {}

  const char* name;
  std::function<bool()> run;
  std::vector<double> total;
  std::vector<double> inCall[trace::kCalls];
  std::vector<double> outside;  // total less the time inside PC/SC
  trace::Totals lastRound;

  bool measure(bool keep) {
    trace::totals = {};
    trace::on = true;
    const Clock::time_point start = Clock::now();
    const bool ok = run();
    const double elapsed = microsecondsSince(start);
    trace::on = false;
    if (!keep) return ok;
    double inPcsc = 0;
    for (int call = 0; call < trace::kCalls; ++call) {
      inCall[call].push_back(trace::totals.microseconds[call]);
      inPcsc += trace::totals.microseconds[call];
    }
    total.push_back(elapsed);
    outside.push_back(elapsed - inPcsc);
    lastRound = trace::totals;
    return ok;
  }
};

// The calls of the table's columns: what a library read makes.
constexpr trace::Call kColumns[] = {trace::kGetStatusChange, trace::kReconnect, trace::kTransmit};

void printHeader() {
  std::printf("  %-44s %8s %8s %8s |", "", "median", "p10", "p90");
  for (const trace::Call call : kColumns) std::printf(" %20s", trace::kNames[call]);
  std::printf(" %9s\n", "outside");
}

void printTiming(const Timing& timing) {
  std::printf("  %-44s %8.1f %8.1f %8.1f |", timing.name, median(timing.total),
              quantile(timing.total, 0.1), quantile(timing.total, 0.9));
  for (const trace::Call call : kColumns) {
    std::printf(" %2dx %16.1f", timing.lastRound.count[call], median(timing.inCall[call]));
  }
  std::printf(" %9.1f\n", median(timing.outside));
}

}  // namespace

namespace {

// One run: the four ways of reading alternate, in a turning order, so that neither drift nor
// order favours one. Returns the ratio library / equal-call replay, or a negative value.
double measureRun(int32_t run, const Options& options, Timing (&timings)[4]) {
  for (Timing& timing : timings) timing = Timing(timing.name, timing.run);
  const std::string loadBefore = loadAverage();
  constexpr size_t kTimings = sizeof timings / sizeof timings[0];
  for (int32_t round = 0; round < kWarmUp + options.reads; ++round) {
    for (size_t k = 0; k < kTimings; ++k) {
      Timing& timing = timings[(static_cast<size_t>(round) + k) % kTimings];
      if (!timing.measure(round >= kWarmUp)) {
        std::fprintf(stderr, "ekestrel_stack_overhead: %s failed\n", timing.name);
        return -1;
      }
    }
  }
  const double ratio = median(timings[0].total) / median(timings[1].total);
  std::printf("\nRun %d: %d rounds after %d warm-up rounds, alternating; load average before %s, "
              "after %s\n", run, options.reads, kWarmUp, loadBefore.c_str(), loadAverage().c_str());
  printHeader();
  for (const Timing& timing : timings) printTiming(timing);
  std::printf("  ratio library / replay with the same PC/SC calls (medians):   %.3f\n", ratio);
  std::printf("  ratio library / the same with both blocks zeroed per unit:    %.3f\n",
              median(timings[0].total) / median(timings[2].total));
  std::printf("  ratio library / the command units alone:                      %.3f\n",
              median(timings[0].total) / median(timings[3].total));
  for (const Timing& timing : timings) {
    for (const trace::Call call : {trace::kCancel, trace::kConnect, trace::kDisconnect}) {
      if (timing.lastRound.count[call] != 0) {
        std::printf("note: %s made %d %s calls in its last round\n", timing.name,
                    timing.lastRound.count[call], trace::kNames[call]);
      }
    }
  }
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: ekestrel_stack_overhead [--reads N] [--runs R]\n");
    return 2;
  }

  pcscstack::PcscStack stack;
  stack.addReader(kFriendlyName);
  const std::string reader = pcscstack::PcscStack::readerName(kFriendlyName, 0);
  const pcscstack::StartResult started = stack.start();
  if (started.outcome == pcscstack::StartResult::kUnavailable) {
    std::printf("no PC/SC stack can run here: %s\n", started.message.c_str());
    return 3;
  }
  if (started.outcome != pcscstack::StartResult::kStarted) return fail(started.message);

  // The command units of one library read, from the log of a card program that logs them.
  const pcscstack::Result inserted = stack.insertCard(reader, kSamplePath);
  if (!inserted) return fail(inserted.message);
  bench::Library library;
  if (!library.problem().empty()) return fail(library.problem());
  if (library.api.sdStartup() != 0 || library.api.SelectReader(reader.c_str()) != 0) {
    return fail("sdStartup or SelectReader failed");
  }
  int32_t status = library.api.sdProcessNewCard();
  if (status != 0) return fail("the first read gave " + std::to_string(status));
  const std::vector<RecordedExchange> exchanges = exchangesInLog(stack.cardLog(reader));
  if (exchanges.empty()) return fail("no command units in the card log");

  // From here on the reader holds a card program that writes no log.
  const pcscstack::Result removed = stack.removeCard(reader);
  if (!removed) return fail(removed.message);
  pcscstack::ChildProcess card;
  const std::string error = serveQuietly(stack, reader, card);
  if (!error.empty()) return fail(error);

  // The library's context and card handle, as its next read uses them.
  trace::capturing = true;
  status = library.api.sdProcessNewCard();
  trace::capturing = false;
  if (status != 0) return fail("a library read gave " + std::to_string(status));
  if (trace::seen.context == 0 || trace::seen.card == 0 || trace::seen.pci == nullptr) {
    return fail("the library's context and card handle were not seen");
  }
  BorrowingClient client(reader, trace::seen);
  if (!client.callsOfARead() || client.replay(exchanges) != SCARD_S_SUCCESS ||
      !client.answeredAsRecorded(exchanges)) {
    return fail("the replay was not answered as the library's read was");
  }

  Timing timings[] = {
      {"library: sdProcessNewCard", [&] { return library.api.sdProcessNewCard() == 0; }},
      {"replay: the same PC/SC calls",
       [&] { return client.callsOfARead() && client.replay(exchanges) == SCARD_S_SUCCESS; }},
      {"  the same, both blocks zeroed per unit",
       [&] {
         return client.callsOfARead() && client.replayZeroingBlocks(exchanges) == SCARD_S_SUCCESS;
       }},
      {"replay: the command units alone",
       [&] { return client.replay(exchanges) == SCARD_S_SUCCESS; }},
  };
  std::printf("Real stack: pcscd, vpcd, ekestrel-vcard serving samples/full.json (T=1); "
              "%zu command units per read.\nEvery replay runs on the library's own context and "
              "card handle. Microseconds per read; right of | the\nmedians of the time in each "
              "PC/SC function per read (calls per read before it) and outside PC/SC.\n",
              exchanges.size());
  std::vector<double> ratios;
  for (int32_t run = 1; run <= options.runs; ++run) {
    const double ratio = measureRun(run, options, timings);
    if (ratio < 0) return 1;
    ratios.push_back(ratio);
  }
  if (!client.answeredAsRecorded(exchanges)) return fail("the replays were not answered as recorded");
  std::printf("\nRatio library / replay with the same PC/SC calls over %d runs: median %.3f, "
              "lowest %.3f, highest %.3f\n", options.runs, median(ratios), quantile(ratios, 0),
              quantile(ratios, 1));

  card.stop();
  stack.stop();
  for (const std::string& problem : stack.problems()) std::fprintf(stderr, "ekestrel_stack_overhead: %s\n", problem.c_str());
  return 0;
}

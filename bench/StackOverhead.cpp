// The library's overhead on the real PC/SC stack: a private pcscd with a vpcd virtual reader,
// ekestrel-vcard serving samples/full.json. In one run and alternating, it times full card reads
// (sdProcessNewCard) through libeKestrelAPI.so and replays of the exact command units those reads
// send by a bare pcsc-lite client that connects once and then only transmits, and prints the
// medians and their ratio. To show where a difference goes it times each PC/SC call inside the
// reads, and replays that add the library's other PC/SC calls, its zeroed exchange blocks, or as
// much busy time between units as the library's own work.
//   ekestrel_stack_overhead [--reads N]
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
  return trace::timed(trace::kGetStatusChange, next, context, timeout, states, count);
}

LONG SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                    LPDWORD active) {
  static const auto next = trace::platform<decltype(&SCardReconnect)>("SCardReconnect");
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
  return trace::timed(trace::kTransmit, next, card, sendPci, command, commandLength, receivePci,
                      response, responseLength);
}

}  // extern "C"

namespace {

// A pcsc-lite client of its own: one context, one connection, nothing else.
class BareClient {
 public:
  explicit BareClient(std::string reader) : reader_(std::move(reader)) {}
  ~BareClient() {
    if (card_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    if (context_) SCardReleaseContext(context_);
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  LONG connect() {
    LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
    if (result != SCARD_S_SUCCESS) return result;
    result = SCardConnect(context_, reader_.c_str(), SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
    pci_ = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    return result;
  }

  // Sends every command unit; the responses land in responses (one buffer each).
  LONG replay(const std::vector<RecordedExchange>& exchanges) {
    responses_.resize(exchanges.size());
    lengths_.resize(exchanges.size());
    for (size_t i = 0; i < exchanges.size(); ++i) {
      responses_[i].resize(kReceiveRoom);
      lengths_[i] = kReceiveRoom;
      const LONG result = SCardTransmit(card_, pci_, exchanges[i].command.data(),
                                        static_cast<DWORD>(exchanges[i].command.size()), nullptr,
                                        responses_[i].data(), &lengths_[i]);
      if (result != SCARD_S_SUCCESS) return result;
    }
    return SCARD_S_SUCCESS;
  }

  // The same, preparing each exchange as the library does: both 64 KiB blocks filled with
  // zeros, the command copied into the one and the response received into the other.
  LONG replayZeroingBlocks(const std::vector<RecordedExchange>& exchanges) {
    commandBlock_.resize(kReceiveRoom);
    responseBlock_.resize(kReceiveRoom);
    for (const RecordedExchange& exchange : exchanges) {
      std::memset(commandBlock_.data(), 0, commandBlock_.size());
      std::memcpy(commandBlock_.data(), exchange.command.data(), exchange.command.size());
      std::memset(responseBlock_.data(), 0, responseBlock_.size());
      DWORD length = kReceiveRoom;
      const LONG result = SCardTransmit(card_, pci_, commandBlock_.data(),
                                        static_cast<DWORD>(exchange.command.size()), nullptr,
                                        responseBlock_.data(), &length);
      if (result != SCARD_S_SUCCESS) return result;
    }
    return SCARD_S_SUCCESS;
  }

  // The same with the processor kept busy for `pauseMicroseconds` before each unit, as the
  // library is with its own work between units.
  LONG replayPausing(const std::vector<RecordedExchange>& exchanges, double pauseMicroseconds) {
    std::vector<uint8_t> response(kReceiveRoom);
    for (const RecordedExchange& exchange : exchanges) {
      const Clock::time_point start = Clock::now();
      while (microsecondsSince(start) < pauseMicroseconds) {
      }
      DWORD length = kReceiveRoom;
      const LONG result = SCardTransmit(card_, pci_, exchange.command.data(),
                                        static_cast<DWORD>(exchange.command.size()), nullptr,
                                        response.data(), &length);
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

  // The calls a library read makes besides its command units, in its order.
  LONG stateAtOnce() { return stateWithin(0); }
  LONG stateWithin(DWORD timeoutMs) {
    SCARD_READERSTATE slot{};
    slot.szReader = reader_.c_str();
    slot.dwCurrentState = SCARD_STATE_UNAWARE;
    return SCardGetStatusChange(context_, timeoutMs, &slot, 1);
  }
  LONG resetCard() {
    return SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          SCARD_RESET_CARD, &protocol_);
  }
  bool callsOfARead() {
    return stateAtOnce() == SCARD_S_SUCCESS && stateWithin(1) == SCARD_S_SUCCESS &&
           resetCard() == SCARD_S_SUCCESS;
  }

 private:
  std::string reader_;
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
  const SCARD_IO_REQUEST* pci_ = nullptr;
  std::vector<std::vector<uint8_t>> responses_;
  std::vector<DWORD> lengths_;
  std::vector<uint8_t> commandBlock_;
  std::vector<uint8_t> responseBlock_;
};

struct Options {
  int32_t reads = 300;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc) {
      options.reads = std::atoi(argv[++i]);
      if (options.reads < 1) return false;
    } else {
      return false;
    }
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

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: ekestrel_stack_overhead [--reads N]\n");
    return 2;
  }
  const std::string loadBefore = loadAverage();

  pcscstack::PcscStack stack;
  stack.addReader(kFriendlyName);
  const std::string libraryReader = pcscstack::PcscStack::readerName(kFriendlyName, 0);
  const std::string replayReader = pcscstack::PcscStack::readerName(kFriendlyName, 1);
  const pcscstack::StartResult started = stack.start();
  if (started.outcome == pcscstack::StartResult::kUnavailable) {
    std::printf("no PC/SC stack can run here: %s\n", started.message.c_str());
    return 3;
  }
  if (started.outcome != pcscstack::StartResult::kStarted) return fail(started.message);

  // The command units of one library read, from the log of a card program that logs them.
  const pcscstack::Result inserted = stack.insertCard(libraryReader, kSamplePath);
  if (!inserted) return fail(inserted.message);
  bench::Library library;
  if (!library.problem().empty()) return fail(library.problem());
  if (library.api.sdStartup() != 0 || library.api.SelectReader(libraryReader.c_str()) != 0) {
    return fail("sdStartup or SelectReader failed");
  }
  int32_t status = library.api.sdProcessNewCard();
  if (status != 0) return fail("the first read gave " + std::to_string(status));
  const std::vector<RecordedExchange> exchanges = exchangesInLog(stack.cardLog(libraryReader));
  if (exchanges.empty()) return fail("no command units in the card log");

  // From here on both readers hold a card program that writes no log.
  const pcscstack::Result removed = stack.removeCard(libraryReader);
  if (!removed) return fail(removed.message);
  pcscstack::ChildProcess libraryCard;
  pcscstack::ChildProcess replayCard;
  for (auto [reader, program] : {std::pair{libraryReader, &libraryCard}, {replayReader, &replayCard}}) {
    const std::string error = serveQuietly(stack, reader, *program);
    if (!error.empty()) return fail(error);
  }

  // Before the library touches its reader again, the client replays on both slots: the two
  // slots should not differ.
  std::vector<double> slotSamples[2];
  {
    BareClient first(libraryReader);
    BareClient second(replayReader);
    if (first.connect() != SCARD_S_SUCCESS || second.connect() != SCARD_S_SUCCESS) {
      return fail("the bare client cannot connect");
    }
    for (int32_t round = 0; round < kWarmUp + options.reads / 2; ++round) {
      for (int slot = 0; slot < 2; ++slot) {
        BareClient& client = slot == 0 ? first : second;
        const Clock::time_point start = Clock::now();
        if (client.replay(exchanges) != SCARD_S_SUCCESS) return fail("a replay failed");
        if (round >= kWarmUp) slotSamples[slot].push_back(microsecondsSince(start));
      }
    }
  }

  BareClient client(replayReader);
  if (client.connect() != SCARD_S_SUCCESS) return fail("the bare client cannot connect");
  if (client.replay(exchanges) != SCARD_S_SUCCESS || !client.answeredAsRecorded(exchanges)) {
    return fail("the replay was not answered as the library's read was");
  }

  // The library's own work per command unit, from reads before the measured ones.
  Timing calibration("library, calibration", [&] { return library.api.sdProcessNewCard() == 0; });
  for (int32_t round = 0; round < kWarmUp; ++round) {
    if (!calibration.measure(true)) return fail("a library read failed");
  }
  const double pause = median(calibration.outside) / static_cast<double>(exchanges.size());

  Timing timings[] = {
      {"library: sdProcessNewCard", [&] { return library.api.sdProcessNewCard() == 0; }},
      {"replay: the same command units only",
       [&] { return client.replay(exchanges) == SCARD_S_SUCCESS; }},
      {"replay with the library's other PC/SC calls",
       [&] { return client.callsOfARead() && client.replay(exchanges) == SCARD_S_SUCCESS; }},
      {"  the same, blocks zeroed as the library does",
       [&] {
         return client.callsOfARead() && client.replayZeroingBlocks(exchanges) == SCARD_S_SUCCESS;
       }},
      {"  the same, busy before each unit instead",
       [&] { return client.callsOfARead() && client.replayPausing(exchanges, pause) == SCARD_S_SUCCESS; }},
  };
  constexpr size_t kTimings = sizeof timings / sizeof timings[0];
  // Alternating, in a turning order, so that neither drift nor order favours one.
  for (int32_t round = 0; round < kWarmUp + options.reads; ++round) {
    for (size_t k = 0; k < kTimings; ++k) {
      Timing& timing = timings[(static_cast<size_t>(round) + k) % kTimings];
      if (!timing.measure(round >= kWarmUp)) return fail(std::string(timing.name) + " failed");
    }
  }
  if (!client.answeredAsRecorded(exchanges)) return fail("the replays were not answered as recorded");
  for (const Timing& timing : timings) {
    for (const trace::Call call : {trace::kCancel, trace::kConnect, trace::kDisconnect}) {
      if (timing.lastRound.count[call] != 0) {
        std::printf("note: %s made %d %s calls in its last round\n", timing.name,
                    timing.lastRound.count[call], trace::kNames[call]);
      }
    }
  }

  const double libraryMedian = median(timings[0].total);
  std::printf("Real stack: pcscd, vpcd, ekestrel-vcard serving samples/full.json (T=1); "
              "%zu command units per read\n", exchanges.size());
  std::printf("%d rounds after %d warm-up rounds, alternating; load average before %s, after %s\n",
              options.reads, kWarmUp, loadBefore.c_str(), loadAverage().c_str());
  std::printf("Microseconds per read; the columns right of | are medians of the time spent in each\n"
              "PC/SC function per read (calls per read before it) and of the time outside PC/SC\n");
  printHeader();
  for (const Timing& timing : timings) printTiming(timing);
  std::printf("\n  ratio library / replay (medians):                              %.3f\n",
              libraryMedian / median(timings[1].total));
  std::printf("  ratio library / replay with the library's other PC/SC calls:    %.3f\n",
              libraryMedian / median(timings[2].total));
  std::printf("  ratio library / the same with the blocks zeroed as it does:     %.3f\n",
              libraryMedian / median(timings[3].total));
  std::printf("  ratio library / the same, busy %.1f us before each unit:         %.3f\n", pause,
              libraryMedian / median(timings[4].total));
  std::printf("\nSlot check (bare replays before the library read again): slot 0 %.1f us, slot 1 %.1f us\n",
              median(slotSamples[0]), median(slotSamples[1]));

  libraryCard.stop();
  replayCard.stop();
  stack.stop();
  for (const std::string& problem : stack.problems()) std::fprintf(stderr, "ekestrel_stack_overhead: %s\n", problem.c_str());
  return 0;
}

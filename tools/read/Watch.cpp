// SPDX-License-Identifier: Apache-2.0
#include "Watch.h"

#include <atomic>
#include <csignal>
#include <memory>

#include "ReaderProgram.h"
#include "Report.h"
#include "StatusText.h"
#include "TextEncoding.h"
#include "WatchCards.h"
#include "eKestrelAPI.h"

namespace ekread {
namespace {

// Prints cards as a watch over the readers reports them, until a stop signal, an "end" event or
// the requested count. watchCards takes one JSON event at a time, passes an inserted card to the
// caller's read function and writes the result as text or as one line of JSON. Failures and
// service notices go to err, so out carries cards alone. The signal handler reaches the running
// watch through a file-wide pointer, which StopSignals sets and clears.
constexpr const char* kProgram = "ekestrel-read";

std::atomic<ekcore::Watch*> signalledWatch{nullptr};
static_assert(std::atomic<ekcore::Watch*>::is_always_lock_free, "used in a signal handler");

void onStopSignal(int) {
  if (ekcore::Watch* watch = signalledWatch.load()) watch->cancel();
}

// Ctrl-C and SIGTERM cancel the watch: a card being read is still printed, then the watch ends
// with status 0. The previous handlers come back when the watch ends.
class StopSignals {
 public:
  explicit StopSignals(ekcore::Watch& watch) {
    signalledWatch = &watch;
    previousInterrupt_ = std::signal(SIGINT, onStopSignal);
    previousTerminate_ = std::signal(SIGTERM, onStopSignal);
  }
  ~StopSignals() {
    std::signal(SIGINT, previousInterrupt_);
    std::signal(SIGTERM, previousTerminate_);
    signalledWatch = nullptr;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void (*previousInterrupt_)(int);
  void (*previousTerminate_)(int);
};

void printCard(std::ostream& out, const Options& options, const std::string& reader,
               const CardData& card, bool first) {
  if (options.json) {
    writeJson(out, reader, card, JsonLayout::OneLine);
  } else {
    if (!first) out << '\n';
    writeText(out, reader, card);
  }
  out << std::flush;  // a pipe sees each card as soon as it was read
}

void report(std::ostream& err, const std::string& action, int32_t status) {
  err << kProgram << ": " << action << ": " << describeStatus(status) << std::endl;
}

}  // namespace

int watchCards(const Options& options, const CardReader& read, std::ostream& out,
               std::ostream& err) {
  ekcore::Watch watch(options.readerPrefix);
  // Declared after watch and so destroyed before it: the handler is never left with a pointer to a
  // dead watch.
  const StopSignals signals(watch);
  auto card = std::make_unique<CardData>();
  int64_t printed = 0;
  // A failed read does not count: with watchCount 2, a good card, a failed one and another good
  // one make three insertions but two prints. 0 sets no limit.
  while (options.watchCount == 0 || printed < options.watchCount) {
    ekcore::Watch::Json event;
    if (watch.next(ekcore::kWaitForever, event) != ekcore::kWatchEvent) break;  // cancelled
    const std::string kind = event.value("event", "");
    if (kind == "inserted") {
      const std::string reader = event.value("reader", "");
      *card = CardData{};
      const CardReading reading = read(reader, *card);
      if (reading.status != EK_ERROR_SUCCESS) {
        report(err, reading.action, reading.status);  // this card only; the watch goes on
        continue;
      }
      printCard(out, options, reader, *card, printed == 0);
      ++printed;
    } else if (kind == "service-gone" || kind == "service-back") {
      err << kProgram << ": " << event.value("message", "") << std::endl;
    } else if (kind == "end") {
      // The status is read as unsigned because codes with the top bit set, such as 0x80100001,
      // exceed INT32_MAX; the cast keeps their bits.
      report(err, displayText(event.value("action", "")),
             static_cast<int32_t>(event.value("status", 0u)));
      return kExitFailure;
    }
  }
  return kExitSuccess;
}

}  // namespace ekread

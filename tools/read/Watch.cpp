#include "Watch.h"

#include <csignal>
#include <memory>

#include "PcscWait.h"
#include "ReaderChoice.h"
#include "ReaderProgram.h"
#include "StatusText.h"
#include "TextEncoding.h"
#include "eKestrelAPI.h"

namespace ekread {
namespace {

constexpr const char* kProgram = "ekestrel-read";

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// Ctrl-C (and SIGTERM) end the watch after the wait in progress; the previous handlers come
// back when the watch ends.
class StopSignals {
 public:
  StopSignals() {
    stopRequested = 0;
    previousInterrupt_ = std::signal(SIGINT, onStopSignal);
    previousTerminate_ = std::signal(SIGTERM, onStopSignal);
  }
  ~StopSignals() {
    std::signal(SIGINT, previousInterrupt_);
    std::signal(SIGTERM, previousTerminate_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void (*previousInterrupt_)(int);
  void (*previousTerminate_)(int);
};

std::string quoted(const std::string& readerName) { return "\"" + displayText(readerName) + "\""; }

int fail(std::ostream& err, const std::string& action, int32_t status) {
  err << kProgram << ": " << action << ": " << describeStatus(status) << '\n';
  return kExitFailure;
}

int readerGone(std::ostream& err, const std::string& readerName) {
  err << kProgram << ": watching " << quoted(readerName) << ": the reader is no longer there\n";
  return kExitFailure;
}

// The reader the prefix selects, or every reader that can be selected by its own name.
std::vector<std::string> watchedReaders(const std::vector<ReaderEntry>& readers,
                                        const Options& options) {
  std::vector<std::string> names;
  if (options.readerPrefix) {
    if (const ReaderEntry* reader = readerForPrefix(readers, *options.readerPrefix)) {
      names.push_back(reader->name);
    }
    return names;
  }
  for (const ReaderEntry* reader : selectableReaders(readers)) names.push_back(reader->name);
  return names;
}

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

}  // namespace

bool CardArrivals::arrived(uint32_t eventState) {
  const bool present = (eventState & kStatePresent) != 0;
  const uint32_t counter = eventState >> 16;
  const bool isNew = present && (!present_ || counter_ != counter);
  present_ = present;
  counter_ = counter;
  return isNew;
}

void CardArrivals::handled(uint32_t eventState) {
  present_ = (eventState & kStatePresent) != 0;
  counter_ = eventState >> 16;
}

int watchCards(const std::vector<ReaderEntry>& readers, const Options& options,
               const CardReader& read, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> names = watchedReaders(readers, options);
  if (names.empty()) {
    if (options.readerPrefix) {
      return fail(err, "selecting the reader " + quoted(*options.readerPrefix),
                  EK_SCARD_E_UNKNOWN_READER);
    }
    return fail(err, "looking for a reader to watch", EK_SCARD_E_NO_READERS_AVAILABLE);
  }
  PcscWait pcsc;
  if (const uint32_t result = pcsc.open(names)) {
    return fail(err, "connecting to the smart card service", static_cast<int32_t>(result));
  }
  std::vector<CardArrivals> arrivals(names.size());
  auto card = std::make_unique<CardData>();
  const StopSignals signals;
  int64_t printed = 0;
  while (!stopRequested && (options.watchCount == 0 || printed < options.watchCount)) {
    const uint32_t result = pcsc.wait(kWatchStepMs);
    if (stopRequested) break;
    if (result == kPcscTimeout) continue;
    for (size_t i = 0; i < names.size(); ++i) {
      if (result == kPcscUnknownReader || (pcsc.eventState(i) & kStateUnknown)) {
        return readerGone(err, names[i]);
      }
    }
    if (result != 0) return fail(err, "waiting for a card", static_cast<int32_t>(result));
    for (size_t i = 0; i < names.size(); ++i) {
      if (!arrivals[i].arrived(pcsc.eventState(i))) continue;
      *card = CardData{};
      const CardReading reading = read(names[i], *card);
      pcsc.refresh(i);
      arrivals[i].handled(pcsc.eventState(i));
      if (reading.status != EK_ERROR_SUCCESS) {
        fail(err, reading.action, reading.status);  // this card only; the watch goes on
      } else {
        printCard(out, options, names[i], *card, printed == 0);
        ++printed;
      }
      // The look after the read is the last news of a reader that went away meanwhile: PC/SC
      // marks it ignored, so no later wait reports it.
      if (pcsc.eventState(i) & kStateUnknown) return readerGone(err, names[i]);
      if (options.watchCount != 0 && printed >= options.watchCount) break;
    }
  }
  return kExitSuccess;
}

}  // namespace ekread

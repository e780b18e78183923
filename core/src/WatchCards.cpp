// SPDX-License-Identifier: Apache-2.0
#include "WatchCards.h"

#include <algorithm>

#include "WatchReaders.h"

namespace ekcore {
namespace {

// Turns raw reader states into a queue of JSON events that next() hands out one at a time. Each
// round of next() checks for a cancel, then the queue, then the deadline, and only then runs one
// short step: watchStep() while the service is there, serviceStep() while it is away. The steps
// return nothing to next(); they push to pending_ and the following round picks that up.
// arrivals_, missing_ and the readers in pcsc_ share one index.
constexpr uint32_t kReaderUnavailable = 0x80100017;

uint32_t millisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      when - std::chrono::steady_clock::now());
  // The upper bound keeps a finite wait from ever equalling kWaitForever. Part milliseconds are
  // dropped, so 0.4 ms left counts as 0.
  return left.count() <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left.count(), 0x7FFFFFFF));
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool CardArrivals::arrived(uint32_t eventState) {
  const bool present = (eventState & kStatePresent) != 0;
  const uint32_t counter = eventState >> 16;
  // State 0x00030020 has the present bit and counter 3: new at first, not new when seen again.
  // 0x00050020 next is new too, although no empty reader was seen in between.
  const bool isNew = present && (!present_ || counter_ != counter);
  present_ = present;
  counter_ = counter;
  return isNew;
}

void CardArrivals::handled(uint32_t eventState) {
  present_ = (eventState & kStatePresent) != 0;
  counter_ = eventState >> 16;
}

void CardArrivals::forget() {
  present_ = false;
  counter_.reset();
}

Watch::Watch(const std::optional<std::string>& readerPrefix, WatchTiming timing)
    : timing_(timing) {
  start(readerPrefix);
}

Watch::~Watch() = default;

void Watch::start(const std::optional<std::string>& readerPrefix) {
  // The service first: without it the library finds no reader, which would say the wrong thing.
  if (const uint32_t result = serviceStatus()) {
    return fail(result, "connecting to the smart card service");
  }
  WatchedReaders readers = watchedReaders(readerPrefix);
  if (readers.status != 0) return fail(static_cast<uint32_t>(readers.status), readers.action);
  // Sized before the names are moved into pcsc_ below.
  arrivals_.assign(readers.names.size(), CardArrivals{});
  missing_.assign(readers.names.size(), false);
  pcsc_ = std::make_unique<WatchPcsc>(std::move(readers.names));
  if (const uint32_t result = pcsc_->open()) {
    return fail(result, "connecting to the smart card service");
  }
}

WatchResult Watch::next(uint32_t timeoutMs, Json& event) {
  if (ended_) return kWatchEnded;
  const bool forever = timeoutMs == kWaitForever;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  // Must come before any wait, which would otherwise report the changes of the caller's own read.
  settleHandled();
  for (bool looked = false;; looked = true) {
    // Checked before the queue: a cancel drops events not yet handed out and puts its own end in
    // their place.
    if (cancelled_.load()) {
      ended_ = true;
      pending_.clear();
      event = Json{{"event", "end"}, {"reason", "cancelled"}};
      return kWatchCancelled;
    }
    if (!pending_.empty()) {
      Pending& front = pending_.front();
      event = std::move(front.event);
      if (front.arrival) toSettle_.push_back(*front.arrival);
      pending_.pop_front();
      if (event["event"] == "end") ended_ = true;
      return kWatchEvent;
    }
    const uint32_t left = forever ? kWaitForever : millisecondsUntil(deadline);
    // The first round always takes a step, so a timeout of 0 still looks at the readers once
    // before it gives kWatchTimeout.
    if (left == 0 && looked) return kWatchTimeout;
    // With the default step of 500 ms, a wait without limit becomes 500 ms rounds, each followed
    // by a look at cancelled_.
    const uint32_t step = std::min(left, timing_.stepMs);
    if (serviceAway_) {
      serviceStep(step);
    } else {
      watchStep(step);
    }
  }
}

void Watch::settleHandled() {
  // What the caller's read did to the reader (a reset moves the counter) is no new card.
  for (size_t reader : toSettle_) {
    if (serviceAway_ || !pcsc_ || missing_[reader]) continue;
    const uint32_t result = pcsc_->refresh(reader);
    if (result == kPcscUnknownReader) {
      readerMissing(reader);
    } else if (meansServiceGone(result)) {
      serviceGone(result);
    } else if (result == kPcscSuccess) {
      const uint32_t state = pcsc_->eventState(reader);
      const bool wasPresent = arrivals_[reader].present();
      // Uses handled(), not arrived(): if the read reset the card and the counter went from 3 to
      // 4, arrived() would report the same card again.
      arrivals_[reader].handled(state);
      if (wasPresent && !arrivals_[reader].present()) {
        push(Json{{"event", "removed"}, {"reader", pcsc_->name(reader)}});
      }
      // PC/SC marks a reader that went away meanwhile as ignored: this look is its last news.
      if (state & kStateUnknown) readerMissing(reader);
    }
  }
  toSettle_.clear();
}

void Watch::watchStep(uint32_t stepMs) {
  if (graceEnd_ && std::find(missing_.begin(), missing_.end(), true) != missing_.end()) {
    lookAtMissingReaders();
  }
  // Events found by the look above are handed out before another wait, and pcsc_ has no context to
  // wait with while the service is away.
  if (!pending_.empty() || serviceAway_) return;
  const uint32_t result = pcsc_->wait(stepMs, missing_);
  if (result == kPcscTimeout) return;
  if (meansServiceGone(result)) return serviceGone(result);
  if (result != kPcscSuccess && result != kPcscUnknownReader) {
    // The result alone does not say that the service is gone, so a fresh context is tried before
    // the watch is given up.
    if (meansServiceGone(serviceStatus())) return serviceGone(result);
    return fail(result, "waiting for a card");
  }
  // Stops once an end is queued, so that it stays the last event, or once readerMissing() has
  // found the service gone.
  for (size_t i = 0; i < pcsc_->size() && !ended() && !serviceAway_; ++i) {
    if (missing_[i]) continue;
    const uint32_t state = pcsc_->eventState(i);
    // kPcscUnknownReader is the answer for the whole call and names no reader. During the grace
    // period each reader waited for is thus marked missing, and lookAtMissingReaders() sorts out
    // on the next step which are there.
    if (result == kPcscUnknownReader || (state & kStateUnknown)) {
      readerMissing(i);
    } else {
      look(i, state);
    }
  }
}

void Watch::look(size_t reader, uint32_t state) {
  // Taken first because arrived() overwrites it. A card swapped between two looks gives one
  // inserted event and no removed.
  const bool wasPresent = arrivals_[reader].present();
  const std::string& name = pcsc_->name(reader);
  if (arrivals_[reader].arrived(state)) {
    push(Json{{"event", "inserted"}, {"reader", name}}, reader);
  } else if (wasPresent && !arrivals_[reader].present()) {
    push(Json{{"event", "removed"}, {"reader", name}});
  }
}

void Watch::readerMissing(size_t reader) {
  // A stopping service can take its readers with it, so it is asked about first; otherwise the
  // watch would end with reader-gone instead of waiting for the service.
  if (const uint32_t service = serviceStatus(); meansServiceGone(service)) {
    return serviceGone(service);
  }
  // Once the service is back its readers may take a moment to be there again.
  if (graceEnd_ && Clock::now() < *graceEnd_) {
    missing_[reader] = true;
    return;
  }
  const std::string& name = pcsc_->name(reader);
  push(Json{{"event", "end"},
            {"reason", "reader-gone"},
            {"reader", name},
            {"status", kReaderUnavailable},
            {"action", "watching " + quoted(name) + ": the reader is no longer there"}});
}

void Watch::lookAtMissingReaders() {
  for (size_t i = 0; i < pcsc_->size() && !ended(); ++i) {
    if (!missing_[i]) continue;
    const uint32_t result = pcsc_->refresh(i);
    if (meansServiceGone(result)) return serviceGone(result);
    const uint32_t state = pcsc_->eventState(i);
    if (result == kPcscSuccess && !(state & kStateUnknown)) {
      missing_[i] = false;
      // refresh() has already taken this state as seen, so the next wait() would not report a card
      // that is in the reader now.
      look(i, state);
    } else if (Clock::now() >= *graceEnd_) {
      // The grace period is over, so readerMissing() does not mark the reader again but ends the
      // watch, unless the service is gone.
      missing_[i] = false;
      return readerMissing(i);
    }
  }
}

void Watch::serviceGone(uint32_t result) {
  pcsc_->close();
  serviceAway_ = true;
  graceEnd_.reset();
  toSettle_.clear();
  std::fill(missing_.begin(), missing_.end(), false);
  nextServiceLook_ = Clock::now() + std::chrono::milliseconds(timing_.servicePollMs);
  push(Json{{"event", "service-gone"},
            {"status", result},
            {"message", "the smart card service stopped; waiting for it to come back"}});
}

void Watch::serviceStep(uint32_t stepMs) {
  // Sleeps at most one step, so that cancels and the caller's timeout are still noticed between
  // two tries at the service.
  pause(std::min(stepMs, millisecondsUntil(nextServiceLook_)));
  if (Clock::now() < nextServiceLook_) return;
  if (pcsc_->open() == kPcscSuccess) return serviceBack();
  nextServiceLook_ = Clock::now() + std::chrono::milliseconds(timing_.servicePollMs);
}

// As the arrivals are forgotten, a card still in its reader gives a new inserted event, and one
// taken out while the service was away gives no removed event.
void Watch::serviceBack() {
  serviceAway_ = false;
  // A card in the reader now is read, whether or not it was read before the service went.
  for (CardArrivals& arrivals : arrivals_) arrivals.forget();
  std::fill(missing_.begin(), missing_.end(), false);
  graceEnd_ = Clock::now() + std::chrono::milliseconds(timing_.readerGraceMs);
  push(Json{{"event", "service-back"},
            {"message", "the smart card service is back; the watch goes on"}});
}

void Watch::fail(uint32_t status, const std::string& action) {
  push(Json{{"event", "end"}, {"reason", "failed"}, {"status", status}, {"action", action}});
}

void Watch::push(Json event, std::optional<size_t> arrival) {
  pending_.push_back({std::move(event), arrival});
}

// Looking at the last event is enough, since nothing is queued behind an end. Once next() has
// handed the end out this is false again, and ended_ takes over.
bool Watch::ended() const { return !pending_.empty() && pending_.back().event["event"] == "end"; }

}  // namespace ekcore

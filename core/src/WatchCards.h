// SPDX-License-Identifier: Apache-2.0
#pragma once

// The watch for cards: waits in the chosen reader (or in every reader) and tells, event by
// event, when a card arrives or leaves, when the smart card service goes away and comes back,
// and why it ended. Reading a card is the caller's, between two calls of next().
// Behind ekcWatchOpen / ekcWatchNext (eKestrelCore.h); the events are described in docs/watch.md.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "WatchPcsc.h"

namespace ekcore {

// Whether a reader holds a card, and whether a card seen now is one not yet reported. A card is
// new when the reader shows one after having been empty, or when the reader's event counter (the
// upper 16 bits of its state) moved since the last card was handled: the card was taken out and
// put back in between two looks.
class CardArrivals {
 public:
  // Takes in a new state of the reader; true when it shows a card not yet reported.
  bool arrived(uint32_t eventState);
  // The state right after the card was read, with whatever the read itself changed (a reset).
  void handled(uint32_t eventState);
  bool present() const { return present_; }
  // Forgets what was seen: a card there now counts as new (after the service came back).
  void forget();

 private:
  bool present_ = false;
  std::optional<uint32_t> counter_;
};

struct WatchTiming {
  uint32_t stepMs = 500;            // the longest single wait: a cancel is seen within it
  uint32_t servicePollMs = 1000;    // how often a fresh context is tried while the service is gone
  uint32_t readerGraceMs = 10000;   // how long a reader may stay missing once the service is back
};

enum WatchResult : int32_t { kWatchEvent = 0, kWatchTimeout = 1, kWatchCancelled = 2,
                             kWatchEnded = 3 };
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

class Watch {
 public:
  using Json = nlohmann::ordered_json;

  // Chooses the readers from the library's list (starting the library when it is not running):
  // the first reader whose name begins with the prefix, or without one every reader that
  // selecting by its own name reaches. Whatever fails here is the first event, an end.
  explicit Watch(const std::optional<std::string>& readerPrefix, WatchTiming timing = {});
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The next event, waiting at most timeoutMs (kWaitForever: no limit): kWatchEvent with the
  // event, kWatchTimeout, kWatchCancelled with the end it gave, or kWatchEnded after the end.
  // The state of a reader whose arrival was handed out is taken as handled at the next call.
  WatchResult next(uint32_t timeoutMs, Json& event);

  // From any thread or a signal handler: the next (or the running) call of next() ends the
  // watch within one step.
  void cancel() noexcept { cancelled_.store(true); }

  // An end is waiting to be handed out; right after construction, the watch could not start.
  bool ended() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Pending {
    Json event;
    std::optional<size_t> arrival;  // the reader whose card this event hands out
  };

  void start(const std::optional<std::string>& readerPrefix);
  void settleHandled();
  void watchStep(uint32_t stepMs);
  void serviceStep(uint32_t stepMs);
  void look(size_t reader, uint32_t state);
  void readerMissing(size_t reader);
  void lookAtMissingReaders();
  void serviceGone(uint32_t result);
  void serviceBack();
  void fail(uint32_t status, const std::string& action);
  void push(Json event, std::optional<size_t> arrival = std::nullopt);

  WatchTiming timing_;
  std::atomic<bool> cancelled_{false};
  bool ended_ = false;
  bool serviceAway_ = false;
  std::unique_ptr<WatchPcsc> pcsc_;
  std::vector<CardArrivals> arrivals_;
  std::vector<bool> missing_;
  std::vector<size_t> toSettle_;
  std::deque<Pending> pending_;
  Clock::time_point nextServiceLook_;
  std::optional<Clock::time_point> graceEnd_;  // set while a reader may still come back
};

static_assert(std::atomic<bool>::is_always_lock_free, "cancel() must be safe in a signal handler");

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
// The watch's C functions: thin wrappers over ekcore::Watch, no rule of their own.

#include <new>
#include <optional>
#include <string>

#include "Memory.h"
#include "WatchCards.h"
#include "eKestrelCore.h"

namespace {

// Gives C callers a watch behind an opaque handle: open creates it, next returns one event at a
// time as JSON text, cancel asks it to stop and close frees it. Exceptions in open and next become
// a status code, so that none crosses the C boundary.
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80100006);

}  // namespace

struct EkcWatch {
  explicit EkcWatch(const std::optional<std::string>& prefix) : watch(prefix) {}
  ekcore::Watch watch;
  // An event that could not be handed out for want of memory, and its result.
  std::optional<ekcore::Watch::Json> undelivered;
  int32_t undeliveredResult = EKC_WATCH_EVENT;
};

extern "C" {

EKC_EXPORT int32_t EKC_CALL ekcWatchOpen(const char* readerPrefix, EkcWatch** watch) {
  if (!watch) return kInvalidParameter;
  *watch = nullptr;
  try {
    *watch = new EkcWatch(readerPrefix ? std::optional<std::string>(readerPrefix) : std::nullopt);
    // Also 0 when the watch could not start: the reason is then the end event that the first
    // ekcWatchNext returns.
    return 0;
  } catch (...) {
    return kNoMemory;
  }
}

EKC_EXPORT int32_t EKC_CALL ekcWatchNext(EkcWatch* watch, uint32_t timeoutMs, char** eventJson) {
  if (!watch || !eventJson) return kInvalidParameter;
  *eventJson = nullptr;
  try {
    int32_t result = watch->undeliveredResult;
    ekcore::Watch::Json event;
    if (watch->undelivered) {
      event = std::move(*watch->undelivered);
      watch->undelivered.reset();
    } else {
      result = watch->watch.next(timeoutMs, event);
      // These two carry no event. A cancelled watch goes on below, because its end event has to be
      // delivered.
      if (result == EKC_WATCH_TIMEOUT || result == EKC_WATCH_ENDED) return result;
    }
    const std::string text =
        event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    *eventJson = ekcore::handOut(text);
    if (!*eventJson) {
      // The watch has already dropped this event from its queue, so it is kept here; the next call
      // returns it with its own result, without waiting.
      watch->undelivered = std::move(event);
      watch->undeliveredResult = result;
      return kNoMemory;
    }
    return result;
  } catch (...) {
    return kNoMemory;
  }
}

EKC_EXPORT void EKC_CALL ekcWatchCancel(EkcWatch* watch) {
  if (watch) watch->watch.cancel();
}

EKC_EXPORT void EKC_CALL ekcWatchClose(EkcWatch* watch) { delete watch; }

}

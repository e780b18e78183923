// SPDX-License-Identifier: Apache-2.0
#pragma once

// The watch's own use of PC/SC: a context of its own and SCardGetStatusChange over the watched
// readers. Plain PC/SC calls and no threads, so that it builds with any Windows runtime; free of
// the platform's types, so that its header and eKestrelAPI.h never meet.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ekcore {

// PC/SC reader state bits and results the watch looks at (the same values on every platform).
constexpr uint32_t kStateUnknown = 0x0004;
constexpr uint32_t kStatePresent = 0x0020;
constexpr uint32_t kPcscSuccess = 0;
constexpr uint32_t kPcscTimeout = 0x8010000A;
constexpr uint32_t kPcscUnknownReader = 0x80100009;

// Results that say the service is gone, or that the context died with it.
bool meansServiceGone(uint32_t result);

// Whether the service is there now: the result of establishing (and releasing) a fresh context.
uint32_t serviceStatus();

class WatchPcsc {
 public:
  explicit WatchPcsc(std::vector<std::string> readers);
  ~WatchPcsc();
  WatchPcsc(const WatchPcsc&) = delete;
  WatchPcsc& operator=(const WatchPcsc&) = delete;

  // Establishes a fresh context (releasing one held before); every reader starts unaware. The
  // PC/SC result.
  uint32_t open();
  void close();

  // Waits until the state of a reader not left out differs from what was last seen, or the time
  // is up; the PC/SC result (kPcscTimeout when nothing changed). Afterwards eventState(i) holds
  // each reader's state, and the next wait waits for a change from it. With every reader left
  // out it only sleeps.
  uint32_t wait(uint32_t timeoutMs, const std::vector<bool>& leftOut);
  uint32_t eventState(size_t reader) const;

  // Looks at the reader's state now, without waiting, and takes it as the one seen; the PC/SC
  // result.
  uint32_t refresh(size_t reader);

  size_t size() const { return names_.size(); }
  const std::string& name(size_t reader) const { return names_.at(reader); }

 private:
  struct Platform;
  std::vector<std::string> names_;  // own the texts the states point to
  std::unique_ptr<Platform> platform_;
  bool open_ = false;
};

// A pause without threads (Sleep or nanosleep).
void pause(uint32_t milliseconds);

}  // namespace ekcore

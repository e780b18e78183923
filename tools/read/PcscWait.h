#pragma once

// The watch's own use of PC/SC: one context and SCardGetStatusChange over a set of readers.
// Kept apart from the rest of the program, which knows PC/SC only through the library, and
// free of the platform's types, so that its header and eKestrelAPI.h never meet.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ekread {

// PC/SC reader state bits and results the watch looks at (the same values on every platform).
constexpr uint32_t kStateChanged = 0x0002;
constexpr uint32_t kStateUnknown = 0x0004;
constexpr uint32_t kStatePresent = 0x0020;
constexpr uint32_t kPcscTimeout = 0x8010000A;
constexpr uint32_t kPcscUnknownReader = 0x80100009;

class PcscWait {
 public:
  PcscWait();
  ~PcscWait();
  PcscWait(const PcscWait&) = delete;
  PcscWait& operator=(const PcscWait&) = delete;

  // Establishes the context; the PC/SC result (0 on success).
  uint32_t open(const std::vector<std::string>& readers);

  // Waits until some reader's state differs from what was last seen, or the time is up; the
  // PC/SC result (kPcscTimeout when nothing changed). Afterwards eventState(i) holds each
  // reader's state; the next wait waits for a change from it.
  uint32_t wait(uint32_t timeoutMs);
  uint32_t eventState(size_t reader) const;

  // Takes the reader's state as it is now as the one seen, without waiting.
  void refresh(size_t reader);

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
};

}  // namespace ekread

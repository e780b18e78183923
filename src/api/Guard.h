// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "eKestrelAPI.h"
#include "platform/LibraryLock.h"

namespace api {

// Runs the body of an export under the library-wide lock, so that no exception can leave the
// library and no two calls share the global state. The foundation classes report exhausted
// memory by exceptions; anything that reaches this far is reported as SCARD_E_NO_MEMORY, after
// the export's own clean-up has run (still under the lock).
template <typename Body, typename Cleanup>
int32_t guarded(Body&& body, Cleanup&& cleanup) noexcept {
  const kernel::LibraryLock lock;
  try {
    return body();
  } catch (...) {
    cleanup();
    return EK_SCARD_E_NO_MEMORY;
  }
}

template <typename Body>
int32_t guarded(Body&& body) noexcept {
  return guarded(static_cast<Body&&>(body), [] {});
}

}  // namespace api

#pragma once

#include <cstdint>

#include "eKestrelAPI.h"

namespace api {

// Runs the body of an export so that no exception can leave the library. The foundation classes
// report exhausted memory by exceptions; anything that reaches this far is reported as
// SCARD_E_NO_MEMORY, after the export's own clean-up has run.
template <typename Body, typename Cleanup>
int32_t guarded(Body&& body, Cleanup&& cleanup) noexcept {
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

#pragma once

#include <cstdint>
#include <new>

#include "eKestrelAPI.h"

namespace api {

// Runs the body of an export so that no exception can leave the library. The foundation classes
// report exhausted memory by exceptions; anything that reaches this far is reported as
// SCARD_E_NO_MEMORY, the only failure left that the design does not catch itself.
template <typename Body>
int32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return EK_SCARD_E_NO_MEMORY;
  }
}

}  // namespace api

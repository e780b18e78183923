// SPDX-License-Identifier: Apache-2.0
#pragma once

// JSON text of values that may hold outside bytes (a header, a reader's name): bytes that are
// not UTF-8 become U+FFFD instead of an exception.

#include <nlohmann/json.hpp>
#include <string>

namespace ekbridge {

template <typename Json>
std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ekbridge

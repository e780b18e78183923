// SPDX-License-Identifier: Apache-2.0
#pragma once

// The readers a watch waits in, from the library's reader list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ekcore {

struct WatchedReaders {
  int32_t status = 0;   // 0, or why there is none to watch
  std::string action;   // what was being done when it failed
  std::vector<std::string> names;
};

// Starts the library unless it runs. With a prefix: the first reader whose name begins with it
// (the one SelectReader reaches); without: every reader that selecting by its own full name
// reaches.
WatchedReaders watchedReaders(const std::optional<std::string>& readerPrefix);

}  // namespace ekcore

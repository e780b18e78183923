#pragma once

// The library's reader list, and the readers a watch waits in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ekcore {

struct ListedReader {
  int32_t index;  // place in the library's reader list
  std::string name;
};

// The library's readers in list order (it must be started); a place that holds no usable reader
// is left out. 0, or the status of the GetReaderName that failed.
int32_t listLibraryReaders(std::vector<ListedReader>& readers);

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

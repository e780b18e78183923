// SPDX-License-Identifier: Apache-2.0
#include "WatchReaders.h"

#include "CardRead.h"
#include "ReaderChoice.h"
#include "eKestrelAPI.h"

namespace ekcore {

// Turns the library's reader list into the names to watch, or into a status and the action that
// failed. A prefix gives exactly one name on success; without one, an empty selection is a failure
// too.
WatchedReaders watchedReaders(const std::optional<std::string>& readerPrefix) {
  WatchedReaders result;
  std::vector<ReaderEntry> readers;
  if (const int32_t status = listReaderEntries(readers, result.action)) {
    result.status = status;
    return result;
  }
  if (readerPrefix) {
    if (const ReaderEntry* reader = readerForPrefix(readers, *readerPrefix)) {
      result.names.push_back(reader->name);
      return result;
    }
    // A prefix that matches nothing is an error, with no fallback to the other readers.
    return {EK_SCARD_E_UNKNOWN_READER, "selecting the reader \"" + *readerPrefix + "\"", {}};
  }
  for (const ReaderEntry* reader : selectableReaders(readers)) result.names.push_back(reader->name);
  if (result.names.empty()) {
    return {EK_SCARD_E_NO_READERS_AVAILABLE, "looking for a reader to watch", {}};
  }
  return result;
}

}  // namespace ekcore

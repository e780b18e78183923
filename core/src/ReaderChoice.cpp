// SPDX-License-Identifier: Apache-2.0
#include "ReaderChoice.h"

namespace ekcore {

// Both lookups follow list order and return pointers into the caller's vector, valid only while it
// is unchanged.
const ReaderEntry* readerForPrefix(const std::vector<ReaderEntry>& readers,
                                   const std::string& prefix) {
  for (const ReaderEntry& reader : readers) {
    if (reader.name.compare(0, prefix.size(), prefix) == 0) return &reader;
  }
  return nullptr;
}

std::vector<const ReaderEntry*> selectableReaders(const std::vector<ReaderEntry>& readers) {
  std::vector<const ReaderEntry*> result;
  for (const ReaderEntry& reader : readers) {
    // With "Reader 10" listed before "Reader 1", the latter is left out.
    if (readerForPrefix(readers, reader.name) == &reader) result.push_back(&reader);
  }
  return result;
}

}  // namespace ekcore

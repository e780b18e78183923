// SPDX-License-Identifier: Apache-2.0
#pragma once

// Which reader SelectReader reaches for a text: the first one, in list order, whose name begins
// with the text.

#include <string>
#include <vector>

#include <cstdint>

namespace ekcore {

struct ReaderEntry {
  int32_t index;  // place in the library's reader list
  std::string name;
};

const ReaderEntry* readerForPrefix(const std::vector<ReaderEntry>& readers,
                                   const std::string& prefix);

// The readers that selecting by their own full name reaches; a name that begins an earlier
// reader's name reaches that earlier reader instead.
std::vector<const ReaderEntry*> selectableReaders(const std::vector<ReaderEntry>& readers);

}  // namespace ekcore

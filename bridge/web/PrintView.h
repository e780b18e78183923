// SPDX-License-Identifier: Apache-2.0
#pragma once

// The print view: its files (served by the bridge, built into the program), the table of
// sections and fields the renderer walks, and the standalone page ekestrel-read --html writes.

#include <cstddef>
#include <string>
#include <string_view>

namespace ekbridge {

struct WebFile {
  const char* path;  // as requested, e.g. "/print.css"
  const char* type;  // media type, all UTF-8
  std::string_view body;
};

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

// The file served at the path, or null.
const WebFile* webFile(std::string_view path);

// The core's field tables: {"document": {"title", "fields": [{"key", "code", "label", ...}]},
// "vehicle": ..., "personal": ...}, in the order every face shows them.
std::string layoutJson();

// The page with the card inside: cardJson as ekestrel-read --json prints it, the time of
// reading (ISO 8601) and the program's version. Empty when cardJson is no JSON object.
std::string standalonePage(const std::string& cardJson, const std::string& readAt,
                           const std::string& version);

}  // namespace ekbridge

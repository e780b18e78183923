// SPDX-License-Identifier: Apache-2.0
#pragma once

// Writes one triple of card files, as sdReadRegistration hands them out, into a folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "eKestrelAPI.h"

namespace ekread {

struct RawFile {
  std::string name;  // fixed: D001.bin, E011.bin, ...
  std::string_view bytes;
};

// The three files of the triple of the given type (1 to 3), lengths trusted only within
// their areas.
std::vector<RawFile> rawFiles(const RawRegistration& record, int32_t type);

// Creates directory (one level) if it is missing and writes the files into it. An existing
// entry is replaced only if it is a regular file, so a link placed there cannot redirect
// the write. Returns an empty text on success, otherwise what went wrong.
std::string writeRawFiles(const std::string& directory, const std::vector<RawFile>& files);

// Writes bytes to path, refusing to replace what is not a regular file (a link, a device);
// empty on success, else why not.
std::string writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ekread

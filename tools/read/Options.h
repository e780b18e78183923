// SPDX-License-Identifier: Apache-2.0
#pragma once

// The command line of ekestrel-read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ekread {

enum class Mode { Read, List, Raw, Watch, Help, Version };

struct Options {
  Mode mode = Mode::Read;
  bool json = false;
  std::optional<std::string> readerPrefix;
  int32_t rawType = 0;  // 1, 2 or 3 in Mode::Raw
  std::string outDir;   // set in Mode::Raw
  bool verify = false;  // Mode::Read: check the signatures of the three file triples too
  std::vector<std::string> trustPaths;  // --trust: anchor files or folders for the chain
  int32_t watchCount = 0;  // Mode::Watch: stop after this many cards; 0 for never
  std::string htmlPath;    // Mode::Read: also write the print view with the card to this file
};

struct ParsedOptions {
  std::optional<Options> options;  // empty when the command line is wrong
  std::string error;
};

ParsedOptions parseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cardimage {

// Exit codes of the tool.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Runs one command of ekestrel-cardimage; `args` excludes the program name.
//   encode IMAGE.json OUTDIR   writes OUTDIR/<file id>.bin for every file of the image
//   decode FILEID FILE.bin     prints the file's image entry (its fields) as JSON
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cardimage

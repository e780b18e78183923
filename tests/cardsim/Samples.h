// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace cardsim::testing {

// Finds and loads the sample cards shared by the tests, below the folder that the build supplies
// as EKESTREL_SAMPLES_DIR.
inline std::string samplePath(const std::string& name) { return std::string(EKESTREL_SAMPLES_DIR) + "/" + name; }

inline std::string readText(const std::string& path) {
  // Binary mode keeps line ends unchanged. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline const char* const kSampleNames[] = {"full.json", "minimal.json"};

}  // namespace cardsim::testing

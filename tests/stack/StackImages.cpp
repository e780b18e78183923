// SPDX-License-Identifier: Apache-2.0
#include "StackImages.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace stacktest {

std::string writeImage(const std::string& directory, const std::string& fileName,
                       const std::string& atr, const std::string& protocol,
                       const std::string& sample) {
  // EK_SAMPLES_DIR is a string literal set by the build; a sample that cannot be opened throws
  // here, before anything is written.
  std::ifstream in(std::string(EK_SAMPLES_DIR) + "/" + sample);
  if (!in) throw std::runtime_error("no sample image " + sample);
  nlohmann::json image = nlohmann::json::parse(in);
  // Assignment replaces the member, or adds it if the sample has none.
  image["atr"] = atr;
  image["protocol"] = protocol;
  const std::string path = directory + "/" + fileName;
  std::ofstream(path) << image.dump(2);
  return path;
}

}  // namespace stacktest

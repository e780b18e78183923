// SPDX-License-Identifier: Apache-2.0
#include "LibraryOnStack.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace integration {

void LibraryOnStack::TearDown() {
  // The library gives its contexts back to the pcscd that handed them out.
  unloadLibrary();
  StackTest::TearDown();
}

// Safe to call with nothing loaded, since resetting an empty pointer does nothing; loadLibrary and
// TearDown both rely on that. Clearing api keeps entries resolved from the old library from
// outliving it.
void LibraryOnStack::unloadLibrary() {
  library_.reset();
  api = Exports{};
}

void LibraryOnStack::loadLibrary() {
  unloadLibrary();
  library_ = std::make_unique<LoadedLibrary>(kLibraryFile);
  // A failed ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop the test too.
  ASSERT_TRUE(library_->loaded()) << "cannot load " << kLibraryFile;
  std::string problem;
  ASSERT_TRUE(api.resolve(*library_, problem)) << problem;
}

std::string LibraryOnStack::writeImage(const std::string& fileName,
                                       const ImageVariant& variant) const {
  std::ifstream in(std::string(EK_SAMPLES_DIR) + "/" + variant.sample);
  if (!in) throw std::runtime_error("no sample image " + variant.sample);
  nlohmann::json image = nlohmann::json::parse(in);
  if (!variant.atr.empty()) image["atr"] = variant.atr;
  if (!variant.protocol.empty()) image["protocol"] = variant.protocol;
  // Erasing an identifier the sample lacks changes nothing.
  for (const std::string& file : variant.withoutFiles) image["files"].erase(file);
  // 0 is a real setting, so only negative values mean no removal.
  if (variant.pulledAfter >= 0) {
    nlohmann::json removal;
    removal["removeAfter"] = variant.pulledAfter;
    // Replaces any faults the sample brings along.
    image["faults"] = nlohmann::json::array({removal});
  }
  const std::string path = stack_.directory() + "/" + fileName;
  // The temporary stream closes at the end of this statement, so the file is written out before
  // its path is returned.
  std::ofstream(path) << image.dump(2);
  return path;
}

void LibraryOnStack::startAndSelect(const std::string& prefix) {
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.SelectReader(prefix.c_str()), EK_ERROR_SUCCESS) << prefix;
}

std::vector<std::string> LibraryOnStack::readerNames() const {
  std::vector<std::string> names;
  for (int32_t index = 0;; ++index) {
    char name[256];
    // Set anew on each pass, because the call gets a pointer to it and may change it.
    int32_t size = sizeof name;
    if (api.GetReaderName(index, name, &size) != EK_ERROR_SUCCESS) return names;
    names.emplace_back(name);
  }
}

std::vector<std::string> LibraryOnStack::cardLogLines(const std::string& reader,
                                                      size_t from) const {
  const std::string log = stack_.cardLog(reader);
  // substr throws when from lies past the end; here that yields no lines.
  std::istringstream text(from < log.size() ? log.substr(from) : std::string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> commandsIn(const std::vector<std::string>& logLines) {
  std::vector<std::string> commands;
  for (const std::string& line : logLines) {
    // rfind at position 0 tests the prefix only: "> 00 B1" gives "00 B1", while "< " and "# "
    // lines are dropped.
    if (line.rfind("> ", 0) == 0) commands.push_back(line.substr(2));
  }
  return commands;
}

std::string codeText(int32_t code) {
  char text[16];
  // The cast makes %08X print the bit pattern: -2146435050 becomes 0x80100016.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

}  // namespace integration

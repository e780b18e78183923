// SPDX-License-Identifier: Apache-2.0
#include "RawFiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "CardFields.h"

namespace ekread {

using ekcore::storedBytes;
namespace {

namespace fs = std::filesystem;

// File numbers of the triples 1, 2 and 3.
const char* const kTripleNumbers[] = {"001", "011", "021"};

// Returns an empty text when the folder can be used. fs::status follows links, so a link to a
// folder counts as one.
std::string prepareDirectory(const fs::path& directory) {
  std::error_code error;
  const fs::file_status status = fs::status(directory, error);
  if (status.type() == fs::file_type::not_found) {
    // create_directory also returns false without an error when the folder has appeared since the
    // check, so only false together with an error is a failure.
    if (!fs::create_directory(directory, error) && error) {
      return "cannot create " + directory.string() + ": " + error.message();
    }
  } else if (!fs::is_directory(status)) {
    if (error) return "cannot use " + directory.string() + ": " + error.message();
    return directory.string() + " is not a folder";
  }
  return "";
}

}  // namespace

std::string writeFile(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  // symlink_status looks at the entry itself; fs::status would report a link's target and let the
  // link pass. A failed query is neither not_found nor regular, so it is refused as well.
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() != fs::file_type::not_found && !fs::is_regular_file(status)) {
    return "refusing to replace " + path.string() + ": it is not a regular file";
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the test below.
  out.close();
  if (!out) return "cannot write " + path.string();
  return "";
}

std::vector<RawFile> rawFiles(const RawRegistration& record, int32_t type) {
  // Guards the table index below; type 2 gives "011" and so D011.bin, E011.bin and C011.bin.
  if (type < 1 || type > 3) return {};
  const std::string number = kTripleNumbers[type - 1];
  // The entries hold views and own no bytes, so record must outlive them.
  return {
      {"D" + number + ".bin", storedBytes(record.dFile, sizeof record.dFile, record.dFileLength)},
      {"E" + number + ".bin", storedBytes(record.eFile, sizeof record.eFile, record.eFileLength)},
      {"C" + number + ".bin", storedBytes(record.cFile, sizeof record.cFile, record.cFileLength)},
  };
}

std::string writeRawFiles(const std::string& directory, const std::vector<RawFile>& files) {
  const fs::path folder(directory);
  std::string error = prepareDirectory(folder);
  // Stops at the first error; files already written stay in the folder.
  for (size_t i = 0; error.empty() && i < files.size(); ++i) {
    error = writeFile(folder / files[i].name, files[i].bytes);
  }
  return error;
}

}  // namespace ekread

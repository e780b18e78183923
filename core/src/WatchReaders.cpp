#include "WatchReaders.h"

#include <cstring>

#include "eKestrelAPI.h"

namespace ekcore {
namespace {

constexpr int32_t kLongestReaderName = 64 * 1024;

// GetReaderName with a buffer that grows to the size the library asks for.
int32_t readerName(int32_t index, std::string& name) {
  std::vector<char> buffer(64);
  for (;;) {
    int32_t size = static_cast<int32_t>(buffer.size());
    const int32_t status = GetReaderName(index, buffer.data(), &size);
    const bool grows = size > static_cast<int32_t>(buffer.size()) && size <= kLongestReaderName;
    if (status == EK_SCARD_E_INSUFFICIENT_BUFFER && grows) {
      buffer.resize(static_cast<size_t>(size));
      continue;
    }
    if (status == EK_ERROR_SUCCESS) name.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return status;
  }
}

const std::string* firstWithPrefix(const std::vector<std::string>& names,
                                   const std::string& prefix) {
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) return &name;
  }
  return nullptr;
}

}  // namespace

int32_t listLibraryReaders(std::vector<ListedReader>& readers) {
  for (int32_t index = 0;; ++index) {
    std::string name;
    const int32_t status = readerName(index, name);
    if (status == EK_SCARD_E_UNKNOWN_READER) return EK_ERROR_SUCCESS;  // past the last reader
    if (status == EK_SCARD_E_READER_UNAVAILABLE) continue;
    if (status != EK_ERROR_SUCCESS) return status;
    readers.push_back({index, std::move(name)});
  }
}

WatchedReaders watchedReaders(const std::optional<std::string>& readerPrefix) {
  WatchedReaders result;
  const int32_t started = sdStartup();
  if (started == EK_SCARD_E_NO_READERS_AVAILABLE) {
    return {started, "looking for a reader to watch", {}};
  }
  if (started != EK_ERROR_SUCCESS && started != EK_ERROR_SERVICE_ALREADY_RUNNING) {
    return {started, "starting the library", {}};
  }
  std::vector<ListedReader> entries;
  if (const int32_t status = listLibraryReaders(entries)) {
    return {status, "listing the readers", {}};
  }
  std::vector<std::string> listed;
  for (ListedReader& entry : entries) listed.push_back(std::move(entry.name));
  if (readerPrefix) {
    const std::string* chosen = firstWithPrefix(listed, *readerPrefix);
    if (!chosen) {
      return {EK_SCARD_E_UNKNOWN_READER, "selecting the reader \"" + *readerPrefix + "\"", {}};
    }
    result.names.push_back(*chosen);
    return result;
  }
  for (const std::string& name : listed) {
    if (firstWithPrefix(listed, name) == &name) result.names.push_back(name);
  }
  if (result.names.empty()) {
    return {EK_SCARD_E_NO_READERS_AVAILABLE, "looking for a reader to watch", {}};
  }
  return result;
}

}  // namespace ekcore

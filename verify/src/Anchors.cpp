// SPDX-License-Identifier: Apache-2.0
#include "Anchors.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "eKestrelVerify.h"

namespace ekverify {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// Larger files are no certificate files; the limit keeps a stray disk image out of memory.
constexpr std::uintmax_t kLargestFile = 16 * 1024 * 1024;

// One pass over the text: a block runs from a BEGIN line to the first END line after it, and a
// BEGIN line followed by another BEGIN line before any END is no block. Each search starts where
// the last one of its kind stopped, so that no part of the text is read more than twice.
std::vector<std::unique_ptr<Certificate>> pemCertificates(std::string_view text) {
  std::vector<std::unique_ptr<Certificate>> certificates;
  size_t end = 0;
  for (size_t begin = text.find(kBegin); begin != std::string_view::npos;) {
    const size_t body = begin + kBegin.size();
    if (end < body) end = text.find(kEnd, body);
    if (end == std::string_view::npos) break;
    const size_t next = text.find(kBegin, body);
    if (next < end) {
      begin = next;
      continue;
    }
    const std::optional<Bytes> der = decodeBase64(std::string(text.substr(body, end - body)));
    if (der) {
      if (std::unique_ptr<Certificate> certificate = parseCertificate(*der)) {
        certificates.push_back(std::move(certificate));
      }
    }
    begin = next;
  }
  return certificates;
}

struct FileContent {
  int32_t status = EKV_OK;
  Bytes bytes;
};

FileContent readWhole(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size > kLargestFile) return {error ? EKV_ERROR_ACCESS_DENIED : EKV_ERROR_BAD_FORMAT, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {EKV_ERROR_ACCESS_DENIED, {}};
  FileContent content;
  content.bytes.resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(content.bytes.data()), static_cast<std::streamsize>(size));
  content.bytes.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return {EKV_ERROR_ACCESS_DENIED, {}};
  return content;
}

}  // namespace

bool AnchorSet::contains(ByteView der) const {
  for (const std::unique_ptr<Certificate>& anchor : anchors_) {
    const ByteView own = anchor->der();
    if (own.size == der.size && std::equal(own.data, own.data + own.size, der.data)) return true;
  }
  return false;
}

std::vector<std::unique_ptr<Certificate>> parsedCertificatesInFile(ByteView content) {
  std::vector<std::unique_ptr<Certificate>> certificates;
  if (std::unique_ptr<Certificate> der = parseCertificate(content)) {
    certificates.push_back(std::move(der));
    return certificates;
  }
  return pemCertificates(std::string_view(reinterpret_cast<const char*>(content.data), content.size));
}

std::vector<Bytes> certificatesInFile(ByteView content) {
  std::vector<Bytes> certificates;
  for (const std::unique_ptr<Certificate>& certificate : parsedCertificatesInFile(content)) {
    const ByteView der = certificate->der();
    certificates.emplace_back(der.data, der.data + der.size);
  }
  return certificates;
}

LoadedAnchors loadAnchors(const std::string& path, AnchorSet& anchors) {
  LoadedAnchors loaded;
  std::error_code error;
  const fs::path place = fs::u8path(path);
  const fs::file_status status = fs::status(place, error);
  if (status.type() == fs::file_type::not_found) return {EKV_ERROR_FILE_NOT_FOUND, 0};
  if (error) return {EKV_ERROR_ACCESS_DENIED, 0};

  std::vector<fs::path> files;
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(place, error);
    if (error) return {EKV_ERROR_ACCESS_DENIED, 0};
    for (const fs::directory_entry& entry : entries) {
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
  } else {
    files.push_back(place);
  }
  for (const fs::path& file : files) {
    const FileContent content = readWhole(file);
    if (content.status != EKV_OK) {
      if (files.size() == 1) return {content.status, 0};
      continue;  // a folder may hold other files
    }
    for (std::unique_ptr<Certificate>& certificate : parsedCertificatesInFile(content.bytes)) {
      anchors.add(std::move(certificate));
      ++loaded.added;
    }
  }
  if (loaded.added == 0) loaded.status = EKV_ERROR_BAD_FORMAT;
  return loaded;
}

}  // namespace ekverify

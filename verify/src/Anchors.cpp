#include "Anchors.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "eKestrelVerify.h"

namespace ekverify {
namespace {

namespace fs = std::filesystem;

constexpr const char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr const char kEnd[] = "-----END CERTIFICATE-----";
// Larger files are no certificate files; the limit keeps a stray disk image out of memory.
constexpr std::uintmax_t kLargestFile = 16 * 1024 * 1024;

bool isCertificate(ByteView der) { return parseCertificate(der) != nullptr; }

std::vector<Bytes> pemCertificates(const std::string& text) {
  std::vector<Bytes> certificates;
  for (size_t begin = text.find(kBegin); begin != std::string::npos;
       begin = text.find(kBegin, begin + 1)) {
    const size_t body = begin + sizeof kBegin - 1;
    const size_t end = text.find(kEnd, body);
    if (end == std::string::npos) break;
    std::optional<Bytes> der = decodeBase64(text.substr(body, end - body));
    if (der && isCertificate(*der)) certificates.push_back(std::move(*der));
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
  content.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return {EKV_ERROR_ACCESS_DENIED, {}};
  return content;
}

}  // namespace

std::vector<Bytes> certificatesInFile(ByteView content) {
  if (isCertificate(content)) return {Bytes(content.data, content.data + content.size)};
  return pemCertificates(std::string(reinterpret_cast<const char*>(content.data), content.size));
}

LoadedAnchors loadAnchors(const std::string& path) {
  LoadedAnchors loaded;
  std::error_code error;
  const fs::path place = fs::u8path(path);
  const fs::file_status status = fs::status(place, error);
  if (status.type() == fs::file_type::not_found) return {EKV_ERROR_FILE_NOT_FOUND, {}};
  if (error) return {EKV_ERROR_ACCESS_DENIED, {}};

  std::vector<fs::path> files;
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(place, error);
    if (error) return {EKV_ERROR_ACCESS_DENIED, {}};
    for (const fs::directory_entry& entry : entries) {
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
  } else {
    files.push_back(place);
  }
  for (const fs::path& file : files) {
    const FileContent content = readWhole(file);
    if (content.status != EKV_OK) {
      if (files.size() == 1) return {content.status, {}};
      continue;  // a folder may hold other files
    }
    for (Bytes& certificate : certificatesInFile(content.bytes)) {
      loaded.certificates.push_back(std::move(certificate));
    }
  }
  if (loaded.certificates.empty()) loaded.status = EKV_ERROR_BAD_FORMAT;
  return loaded;
}

}  // namespace ekverify

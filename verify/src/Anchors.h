#pragma once

// Trust anchors from files and folders: DER certificates, or PEM texts with one or more.

#include <string>
#include <vector>

#include "Crypto.h"

namespace ekverify {

// The certificates of one file's bytes: the bytes themselves when they are one DER certificate,
// else every PEM CERTIFICATE block that decodes to one. Empty when there is none.
std::vector<Bytes> certificatesInFile(ByteView content);

struct LoadedAnchors {
  int32_t status = 0;  // EKV_OK or an EKV_ERROR_ code
  std::vector<Bytes> certificates;
};

// A file, or every regular file directly inside a folder.
LoadedAnchors loadAnchors(const std::string& path);

}  // namespace ekverify

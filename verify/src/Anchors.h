// SPDX-License-Identifier: Apache-2.0
#pragma once

// Trust anchors from files and folders: DER certificates, or PEM texts with one or more.

#include <memory>
#include <string>
#include <vector>

#include "Crypto.h"

namespace ekverify {

// The certificates of one file's bytes: the bytes themselves when they are one DER certificate,
// else every PEM CERTIFICATE block that decodes to one. Empty when there is none. Time and
// memory grow linearly with the size of the bytes, whatever they hold.
std::vector<std::unique_ptr<Certificate>> parsedCertificatesInFile(ByteView content);
// The same as DER bytes.
std::vector<Bytes> certificatesInFile(ByteView content);

struct LoadedAnchors {
  int32_t status = 0;  // EKV_OK or an EKV_ERROR_ code
  size_t added = 0;
};

// Adds the certificates of a file, or of every regular file directly inside a folder, to the set.
LoadedAnchors loadAnchors(const std::string& path, AnchorSet& anchors);

}  // namespace ekverify

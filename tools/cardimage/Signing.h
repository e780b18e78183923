// SPDX-License-Identifier: Apache-2.0
#pragma once

// ekestrel-cardimage sign: signs the registration files of an image with a key and its
// certificate, filling the E-files and C-files (OpenSSL; Linux builds only).

#include <cstdint>
#include <string>
#include <vector>

#include "cardsim/SimulatedCard.h"

namespace cardimage {

struct SignRequest {
  std::string imagePath;
  std::string keyPath;          // PEM private key
  std::string certificatePath;  // PEM or DER certificate
  std::string outputPath;       // the signed image
  std::string form = "";        // pkcs1, pss, ecdsa, ecdsa-raw, cms; "": pkcs1 or ecdsa by key
  std::string hash = "sha256";  // sha1, sha224, sha256, sha384, sha512
  int32_t wrapTag = -1;         // >= 0: the signature inside one data object with this tag
};

// The registration data as the library hands them out: the file's first two data objects, each
// with its length in the shortest form.
cardsim::ByteVector signedContent(const cardsim::ByteVector& registrationFile);

// Writes the signed image; the D-files D001, D011 and D021 present in the image are signed.
// Throws FormatError on any fault.
void signImage(const SignRequest& request, std::ostream& out);

}  // namespace cardimage

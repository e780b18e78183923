// SPDX-License-Identifier: Apache-2.0
#pragma once

// The files of the test PKI (make-test-pki.sh, run by the fixture verify.pki) and small helpers
// of the verification tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eKestrelVerify.h"

namespace verifytest {

using Bytes = std::vector<uint8_t>;

inline std::string pkiPath(const std::string& name) { return std::string(EKV_TEST_PKI_DIR) + "/" + name; }

inline Bytes pkiFile(const std::string& name) {
  std::ifstream in(pkiPath(name), std::ios::binary);
  EXPECT_TRUE(in) << pkiPath(name) << " is missing: the fixture verify.pki makes it";
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of a DER SEQUENCE, as the card's C-file hands it out: without tag and length.
inline Bytes sequenceValue(const Bytes& der) {
  if (der.size() < 2 || der[0] != 0x30) return {};
  const size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
  return header <= der.size() ? Bytes(der.begin() + static_cast<std::ptrdiff_t>(header), der.end())
                              : Bytes{};
}

// A trust set holding one anchor file of the test PKI, or none (null) for no anchors.
class Trust {
 public:
  explicit Trust(const char* anchorFile) {
    if (!anchorFile) return;
    EXPECT_EQ(ekvTrustCreate(&trust_), EKV_OK);
    int32_t added = 0;
    EXPECT_EQ(ekvTrustAddPath(trust_, pkiPath(anchorFile).c_str(), &added), EKV_OK) << anchorFile;
    EXPECT_GE(added, 1) << anchorFile;
  }
  ~Trust() { ekvTrustFree(trust_); }
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
  const EkvTrust* get() const { return trust_; }

 private:
  EkvTrust* trust_ = nullptr;
};

}  // namespace verifytest

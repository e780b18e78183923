// SPDX-License-Identifier: Apache-2.0
// The C interface's arguments and the trust anchors' files: what a host can get wrong.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "VerifyTestFiles.h"
#include "eKestrelVerify.h"

namespace {

namespace fs = std::filesystem;
using verifytest::Bytes;
using verifytest::pkiFile;
using verifytest::pkiPath;

// Checks the edges of the C interface: null pointers, lengths that contradict them, words for
// result values, a filled registration record and anchor files of several kinds. A refused
// argument gives an error status, while odd card content still returns EKV_OK and shows in the
// result. The anchor tests share a fixture that gives each test a folder and a trust set of its
// own; the other tests keep their objects local.
TEST(VerifyInterface, ArgumentsAreChecked) {
  EkvResult result;
  const uint8_t byte = 0;
  // The missing result alone makes this call wrong: the same empty input with a result returns
  // EKV_OK below.
  EXPECT_EQ(ekvVerify(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvVerify(nullptr, 1, &byte, 1, &byte, 1, nullptr, &result), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvVerify(&byte, -1, &byte, 1, &byte, 1, nullptr, &result), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvVerify(&byte, 1, &byte, 1, nullptr, 1, nullptr, &result), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvVerifyRegistration(nullptr, nullptr, &result), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvTrustCreate(nullptr), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvTrustAddPath(nullptr, "x", nullptr), EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvTrustAddCertificate(nullptr, &byte, 1), EKV_ERROR_INVALID_PARAMETER);
  ekvTrustFree(nullptr);

  // Nothing at all: no certificate, no signature.
  ASSERT_EQ(ekvVerify(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &result), EKV_OK);
  EXPECT_EQ(result.signature, EKV_SIGNATURE_ABSENT);
  EXPECT_EQ(result.chain, EKV_CHAIN_NOT_CHECKED);
  // result has no initial value, so ekvVerify must write the zero and the empty text even without
  // a certificate.
  EXPECT_EQ(result.keyBits, 0);
  EXPECT_STREQ(result.subject, "");
}

TEST(VerifyInterface, Words) {
  EXPECT_STREQ(ekvSignatureWord(EKV_SIGNATURE_VALID), "valid");
  EXPECT_STREQ(ekvSignatureWord(EKV_SIGNATURE_INVALID), "invalid");
  EXPECT_STREQ(ekvSignatureWord(EKV_SIGNATURE_ABSENT), "absent");
  EXPECT_STREQ(ekvSignatureWord(EKV_SIGNATURE_UNSUPPORTED), "unsupported");
  EXPECT_STREQ(ekvSignatureWord(0), "");
  EXPECT_STREQ(ekvChainWord(EKV_CHAIN_TRUSTED), "trusted");
  EXPECT_STREQ(ekvChainWord(EKV_CHAIN_UNTRUSTED), "untrusted");
  EXPECT_STREQ(ekvChainWord(EKV_CHAIN_NOT_CHECKED), "not checked");
  EXPECT_STREQ(ekvPeriodWord(EKV_PERIOD_EXPIRED), "expired");
  EXPECT_STREQ(ekvPeriodWord(EKV_PERIOD_NOT_YET_VALID), "not yet valid");
}

// The record's lengths count only within their areas.
TEST(VerifyInterface, RegistrationRecordLikeSeparateAreas) {
  const Bytes data = pkiFile("data.bin");
  const Bytes signature = pkiFile("sig-pkcs1-sha256.bin");
  const Bytes certificate = verifytest::sequenceValue(pkiFile("rsa2048.der"));
  auto record = std::make_unique<RawRegistration>();
  std::memset(record.get(), 0x5A, sizeof *record);  // what lies behind the lengths is no padding
  std::memcpy(record->dFile, data.data(), data.size());
  record->dFileLength = static_cast<int32_t>(data.size());
  std::memcpy(record->eFile, signature.data(), signature.size());
  record->eFileLength = static_cast<int32_t>(signature.size());
  std::memcpy(record->cFile, certificate.data(), certificate.size());
  record->cFileLength = static_cast<int32_t>(certificate.size());
  EkvResult result;
  ASSERT_EQ(ekvVerifyRegistration(record.get(), nullptr, &result), EKV_OK);
  EXPECT_EQ(result.signature, EKV_SIGNATURE_VALID);

  record->eFileLength = 1 << 30;  // beyond its area: the whole area, which is not the signature
  ASSERT_EQ(ekvVerifyRegistration(record.get(), nullptr, &result), EKV_OK);
  EXPECT_EQ(result.signature, EKV_SIGNATURE_INVALID);
  // A negative length counts as empty here, so the signature is absent; ekvVerify itself refuses
  // -1 as an invalid parameter.
  record->eFileLength = -5;
  ASSERT_EQ(ekvVerifyRegistration(record.get(), nullptr, &result), EKV_OK);
  EXPECT_EQ(result.signature, EKV_SIGNATURE_ABSENT);
}

// Folder and trust set for one test. The folder carries the test's name, so two tests share no
// files, and it is removed before a test as well as after it because a run that broke off leaves
// its files behind. A fatal failure in SetUp skips the test body but not TearDown; trust_ starts
// as null, which ekvTrustFree accepts.
class TrustFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(pkiPath("trust-files-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_EQ(ekvTrustCreate(&trust_), EKV_OK);
  }
  void TearDown() override {
    ekvTrustFree(trust_);
    fs::remove_all(folder_);
  }
  // The stream is a temporary that closes at the end of its statement, so the content is written
  // out before a caller uses the path.
  std::string write(const std::string& name, const Bytes& content) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return path.string();
  }
  int32_t add(const std::string& path, int32_t& added) { return ekvTrustAddPath(trust_, path.c_str(), &added); }

  fs::path folder_;
  EkvTrust* trust_ = nullptr;
};

TEST_F(TrustFiles, DerPemBundlesAndFolders) {
  const Bytes rootPem = pkiFile("root.pem");
  const Bytes intermediatePem = pkiFile("intermediate.pem");
  Bytes bundle = rootPem;
  bundle.insert(bundle.end(), intermediatePem.begin(), intermediatePem.end());
  // The rows write their files while the table is built, so the folder row sees all five. One
  // trust set takes every row: the folder still counts 1 + 1 + 2 = 4 although the same
  // certificates were added before, so repeated certificates count again.
  const struct {
    std::string path;
    int32_t status;
    int32_t added;
  } cases[] = {
      {write("root.der", pkiFile("rsa2048.der")), EKV_OK, 1},
      {write("root.pem", rootPem), EKV_OK, 1},
      {write("bundle.pem", bundle), EKV_OK, 2},
      {write("notes.txt", Bytes{'n', 'o', 't', 'e'}), EKV_ERROR_BAD_FORMAT, 0},
      {write("empty.pem", {}), EKV_ERROR_BAD_FORMAT, 0},
      {folder_.string(), EKV_OK, 4},  // the certificates of the files above; the others skipped
      {(folder_ / "missing.pem").string(), EKV_ERROR_FILE_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that a refused path still sets the count to 0.
    int32_t added = -1;
    EXPECT_EQ(add(c.path, added), c.status) << c.path;
    EXPECT_EQ(added, c.added) << c.path;
  }
}

TEST_F(TrustFiles, SingleCertificates) {
  const Bytes der = pkiFile("rsa2048.der");
  EXPECT_EQ(ekvTrustAddCertificate(trust_, der.data(), static_cast<int32_t>(der.size())), EKV_OK);
  // One byte short is bad content, while a length of 0 is already a bad argument.
  EXPECT_EQ(ekvTrustAddCertificate(trust_, der.data(), static_cast<int32_t>(der.size() - 1)),
            EKV_ERROR_BAD_FORMAT);
  EXPECT_EQ(ekvTrustAddCertificate(trust_, der.data(), 0), EKV_ERROR_INVALID_PARAMETER);
}

}  // namespace

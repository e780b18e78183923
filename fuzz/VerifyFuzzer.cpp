// SPDX-License-Identifier: Apache-2.0
// The bytes of a card's E-file and C-file as eKestrelVerify takes them apart: signature forms,
// the data object around a signature, CMS messages, certificates, trust anchor files (as bytes,
// as a file and as a folder) and the RawRegistration record. Input layout in VerifyInput.h.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "Anchors.h"
#include "FuzzInput.h"
#include "RecordAreas.h"
#include "VerifyInput.h"
#include "eKestrelVerify.h"

namespace {

using fuzz::ByteVector;
namespace fv = fuzz::verify;
namespace fs = std::filesystem;

// The search stops at the area's size, so a text that fills its array to the last byte with no
// zero byte fails here and is not read past its end.
bool isText(const char* area, size_t size) { return std::memchr(area, '\0', size) != nullptr; }

// What must hold for every result, whatever bytes were verified. Both ways to a verdict pass
// through here: verifyTriple and the record's path in checkRegistration.
void checkResult(const EkvResult& result) {
  // The range test relies on the numeric order of the constants: a new signature word must lie
  // between these two, or the bound has to move with it. The chain test below works the same way.
  fuzz::check(result.signature >= EKV_SIGNATURE_VALID && result.signature <= EKV_SIGNATURE_UNSUPPORTED,
              "signature outside its words");
  fuzz::check(result.chain >= EKV_CHAIN_TRUSTED && result.chain <= EKV_CHAIN_NOT_CHECKED,
              "chain outside its words");
  fuzz::check(isText(result.algorithm, sizeof result.algorithm) &&
                  isText(result.subject, sizeof result.subject) &&
                  isText(result.issuer, sizeof result.issuer) &&
                  isText(result.serial, sizeof result.serial) &&
                  isText(result.signatureDetail, sizeof result.signatureDetail) &&
                  isText(result.chainDetail, sizeof result.chainDetail),
              "a text without its zero byte");
  // Holds in one direction only: a valid signature needs a key size above 0, while the other
  // outcomes may carry any.
  fuzz::check(result.signature != EKV_SIGNATURE_VALID || result.keyBits > 0,
              "valid without a certificate");
  // The comparison of two booleans works both ways: a known period must have a word, and an
  // unknown one must have none.
  fuzz::check(*ekvSignatureWord(result.signature) != '\0' && *ekvChainWord(result.chain) != '\0' &&
                  (*ekvPeriodWord(result.period) != '\0') == (result.period != EKV_PERIOD_UNKNOWN),
              "a verdict without its word");
  // 0 is no signature or chain verdict. The word functions must answer it with an empty string,
  // not null, since the result is dereferenced.
  fuzz::check(*ekvSignatureWord(0) == '\0' && *ekvChainWord(0) == '\0' &&
                  *ekvPeriodWord(EKV_PERIOD_UNKNOWN) == '\0',
              "a word for no verdict");
}

// A folder of this process for the anchor files, made on first use and removed at exit.
struct AnchorFolder {
  fs::path path;
  AnchorFolder() {
    // A random suffix keeps fuzzing processes that run side by side out of each other's folders.
    std::random_device random;
    path = fs::temp_directory_path() / ("ek-fuzz-verify-" + std::to_string(random()));
    fs::create_directories(path);
  }
  ~AnchorFolder() {
    // Without the error code remove_all could throw, and an exception leaving a destructor ends
    // the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& anchorFolder() {
  static const AnchorFolder folder;
  return folder.path;
}

void writeFile(const fs::path& path, const ByteVector& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  fuzz::check(static_cast<bool>(out), "the anchor file could not be written");
}

// By path the anchor file must give what its bytes hold; an empty field in file mode stands for
// a path that does not exist.
void addByPath(EkvTrust* trust, const fv::Input& input) {
  const ByteVector& content = input.fields[fv::kAnchorFile];
  const bool folder = (input.choice & fv::kAnchorFolder) != 0;
  const fs::path file = anchorFolder() / "anchors.pem";
  const fs::path missing = anchorFolder() / "missing.pem";
  // The folder bit wins over an empty field. With choice 0x04 and an empty field the path is
  // missing.pem; with 0x0C and an empty field it is the folder, holding an anchors.pem of zero
  // bytes.
  const fs::path path = folder ? anchorFolder() : content.empty() ? missing : file;
  if (folder || !content.empty()) writeFile(file, content);
  // A second file without certificates: it must neither add to the folder's count nor make the
  // folder fail.
  if (folder) writeFile(anchorFolder() / "empty", {});
  const size_t expected = ekverify::certificatesInFile(content).size();
  // Starts at -1 so that a call that leaves the count unwritten fails the checks for 0 below.
  int32_t added = -1;
  const int32_t status = ekvTrustAddPath(trust, path.u8string().c_str(), &added);
  // Must come before the test for 0 certificates: an empty field also gives expected == 0, but a
  // missing path has its own status.
  if (path == missing) {
    fuzz::check(status == EKV_ERROR_FILE_NOT_FOUND && added == 0, "a missing path was not refused");
  } else if (expected == 0) {
    fuzz::check(status == EKV_ERROR_BAD_FORMAT && added == 0, "a file without certificates was taken");
  } else {
    fuzz::check(status == EKV_OK && added == static_cast<int32_t>(expected),
                "the path gave other certificates than the file's bytes");
  }
  // Leaves the folder empty for the next input of this process. Removing a file that was not
  // written is no error.
  fs::remove(file);
  fs::remove(anchorFolder() / "empty");
}

// Null when the choice names no anchors: the chain is then not checked.
EkvTrust* trustOf(const fv::Input& input) {
  // The folder bit is left out because it only modifies the path bit: choice 0x08 alone gives
  // null.
  if ((input.choice & (fv::kCertificateAsAnchor | fv::kAnchorFileCertificates | fv::kAnchorFilePath)) == 0) {
    return nullptr;
  }
  EkvTrust* trust = nullptr;
  fuzz::check(ekvTrustCreate(&trust) == EKV_OK, "no trust set");
  if (input.choice & fv::kCertificateAsAnchor) {
    const ByteVector der = fuzz::record::certificateDer(input.fields[fv::kCertificate]);
    // The status is not checked, as the fuzzed bytes need not form a certificate. The set may then
    // stay empty, which is still different from null.
    ekvTrustAddCertificate(trust, der.data(), static_cast<int32_t>(der.size()));
  }
  if (input.choice & fv::kAnchorFileCertificates) {
    for (const auto& anchor : ekverify::certificatesInFile(input.fields[fv::kAnchorFile])) {
      fuzz::check(ekvTrustAddCertificate(trust, anchor.data(), static_cast<int32_t>(anchor.size())) == EKV_OK,
                  "a certificate of the anchor file is refused alone");
    }
  }
  if (input.choice & fv::kAnchorFilePath) addByPath(trust, input);
  return trust;
}

// Any bytes, empty ones included, must yield EKV_OK: a broken signature or certificate shows in
// the result, not in the status.
EkvResult verifyTriple(const ByteVector& signedData, const ByteVector& signature,
                       const ByteVector& certificate, const EkvTrust* trust) {
  EkvResult result;
  const int32_t status = ekvVerify(signedData.data(), static_cast<int32_t>(signedData.size()),
                                   signature.data(), static_cast<int32_t>(signature.size()),
                                   certificate.data(), static_cast<int32_t>(certificate.size()),
                                   trust, &result);
  fuzz::check(status == EKV_OK, "a verdict was not given");
  checkResult(result);
  EkvResult refused;
  // Only the first length differs from the call above, so a refusal can come from nothing else.
  fuzz::check(ekvVerify(signedData.data(), -1, signature.data(), static_cast<int32_t>(signature.size()),
                        certificate.data(), static_cast<int32_t>(certificate.size()), trust,
                        &refused) == EKV_ERROR_INVALID_PARAMETER,
              "a negative length was taken");
  return result;
}

// The record's verdict is the one over what its lengths allow of its areas.
void checkRegistration(const fv::Input& input, const EkvTrust* trust) {
  // make_unique zeroes the record, so bytes that are not filled in afterwards are the same on
  // every run.
  const auto record = std::make_unique<RawRegistration>();
  fuzz::record::fillRecord(*record, input.fields[fv::kSignedData], input.fields[fv::kSignature],
                           input.fields[fv::kCertificate], input.fields[fv::kLengths]);
  EkvResult viaRecord;
  fuzz::check(ekvVerifyRegistration(record.get(), trust, &viaRecord) == EKV_OK,
              "no verdict over the record");
  checkResult(viaRecord);
  using fuzz::record::trusted;
  // Built from the record's areas and length fields, not from the input's fields, because the
  // lengths field can name other sizes than the fields have.
  const EkvResult expected = verifyTriple(trusted(record->dFile, record->dFileLength),
                                          trusted(record->eFile, record->eFileLength),
                                          trusted(record->cFile, record->cFileLength), trust);
  // Compares whole structures, including the bytes behind each text's zero byte. Neither result is
  // initialised here, so the library has to write those bytes the same way in both calls.
  fuzz::check(std::memcmp(&viaRecord, &expected, sizeof expected) == 0,
              "the record's verdict differs from the one over its areas");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fv::Input input = fv::Input::parse(data, size);
  // One trust set serves both verifications below, so their verdicts rest on the same anchors. It
  // is freed only after the last use.
  EkvTrust* trust = trustOf(input);
  verifyTriple(input.fields[fv::kSignedData], input.fields[fv::kSignature],
               input.fields[fv::kCertificate], trust);
  if (input.choice & fv::kRegistrationRecord) checkRegistration(input, trust);
  ekvTrustFree(trust);
  return 0;
}

// One field (or the choice byte) changed by libFuzzer's own mutations, the others kept intact.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return fv::Input::mutateOne(data, size, maxSize, seed);
}

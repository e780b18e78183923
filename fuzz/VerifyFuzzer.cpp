// The bytes of a card's E-file and C-file as eKestrelVerify takes them apart: signature forms,
// the data object around a signature, CMS messages, certificates, and trust anchor files.
//
// Input: a choice byte, then the lengths (two bytes each, high byte first) of the signature
// and the certificate value, then the signature, the certificate value and the signed data.
// Choice bit 0: the certificate (rebuilt as the library does) is given as its own trust anchor;
// bit 1: the whole rest of the input after the choice byte is also read as a trust anchor file.

#include <cstring>

#include "Anchors.h"
#include "FuzzInput.h"
#include "eKestrelVerify.h"

namespace {

bool isText(const char* area, size_t size) { return std::memchr(area, '\0', size) != nullptr; }

void checkResult(const EkvResult& result) {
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
  fuzz::check(result.signature != EKV_SIGNATURE_VALID || result.keyBits > 0,
              "valid without a certificate");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const uint8_t choice = input.byte();
  const fuzz::ByteVector afterChoice(data + (size ? 1 : 0), data + size);
  const size_t signatureLength = input.u16();
  const size_t certificateLength = input.u16();
  const fuzz::ByteVector signature = input.bytes(signatureLength);
  const fuzz::ByteVector certificate = input.bytes(certificateLength);
  const fuzz::ByteVector signedData = input.rest();

  EkvTrust* trust = nullptr;
  if (choice & 0x3) fuzz::check(ekvTrustCreate(&trust) == EKV_OK, "no trust set");
  if (choice & 0x1) {
    fuzz::ByteVector der{0x30, 0x82, static_cast<uint8_t>(certificate.size() >> 8),
                         static_cast<uint8_t>(certificate.size())};
    der.insert(der.end(), certificate.begin(), certificate.end());
    ekvTrustAddCertificate(trust, der.data(), static_cast<int32_t>(der.size()));
  }
  if (choice & 0x2) {
    for (const auto& anchor : ekverify::certificatesInFile(afterChoice)) {
      fuzz::check(ekvTrustAddCertificate(trust, anchor.data(), static_cast<int32_t>(anchor.size())) == EKV_OK,
                  "a certificate of the anchor file is refused alone");
    }
  }
  EkvResult result;
  const int32_t status = ekvVerify(signedData.data(), static_cast<int32_t>(signedData.size()),
                                   signature.data(), static_cast<int32_t>(signature.size()),
                                   certificate.data(), static_cast<int32_t>(certificate.size()),
                                   trust, &result);
  fuzz::check(status == EKV_OK, "a verdict was not given");
  checkResult(result);
  ekvTrustFree(trust);
  return 0;
}

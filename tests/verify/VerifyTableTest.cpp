// SPDX-License-Identifier: Apache-2.0
// eKestrelVerify over the fictional test PKI that make-test-pki.sh builds with the openssl
// command line: every supported signature form, and the faults a card can carry. The same
// table runs against the OpenSSL backend and, under Wine, against the Windows one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "VerifyTestFiles.h"
#include "eKestrelVerify.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using verifytest::Bytes;
using verifytest::pkiFile;
using verifytest::sequenceValue;

// Runs a table of cards through ekvVerify and compares the verdict, the named algorithm, the
// weaknesses and the validity period with what each row expects. For a row, the test first adapts
// the expectation to the platform, then loads data, signature and certificate, damages copies of
// them as the row's Fault says, builds a trust set from the row's anchor and verifies. Two further
// tests look at which anchor files are accepted and at what the result tells of a certificate when
// there is no signature. Rows share only the constant table and the PKI files, so their order does
// not matter.
enum class Fault {
  None,
  FlipData,              // one byte of the registration data
  FlipSignature,         // one byte in the middle of the E-file
  FlipCertificateKey,    // one byte of the public key inside the certificate
  FlipCertificateSeal,   // the last byte of the issuer's signature on the certificate
  NotACertificate,       // the C-file holds other bytes
  ShortSignature,        // the E-file's last byte cut off
  // No bytes at all, which must come out as absent, whereas an E-file full of padding is present
  // and invalid.
  EmptySignature,
  PaddedSignature,       // sixteen FF bytes after the E-file's content, as a padded file holds them
  TrailingBytes,         // two bytes of other values after it
  OnlyPadding,           // an E-file of 256 FF bytes, as an unwritten file may read
};

// One card and the answer it must get. The rows fill these fields by position, so a field moved or
// inserted here shifts the values of every row. The name is also the key by which a platform gap
// finds its row.
struct Case {
  const char* name;
  const char* certificate;  // <name>.der of the test PKI
  const char* signature;    // sig-<name>.bin
  Fault fault;
  const char* anchor;       // file given as trust anchor, nullptr for none
  // The signature and the chain are judged apart: a card can have a valid signature under an
  // untrusted chain, or an invalid signature under a trusted one.
  int32_t signatureResult;
  int32_t chainResult;
  // This text, the hash and the encoding are compared together, and only if the signature is
  // expected to be valid or the encoding is not empty. In other rows the empty texts mean that
  // nothing is compared.
  const char* algorithm;
  const char* hash;
  const char* encoding;
  // Compared in each row, also in refused ones: the row with the 512-bit RSA key expects an
  // invalid signature and still the mark for a small key.
  int32_t weak;
  // Covers the anchor too: in the rows with an old or a future intermediate the period tells of
  // it, while signature and chain stay valid and trusted.
  int32_t period;
};

constexpr int32_t kValid = EKV_SIGNATURE_VALID;
constexpr int32_t kInvalid = EKV_SIGNATURE_INVALID;
constexpr int32_t kTrusted = EKV_CHAIN_TRUSTED;
constexpr int32_t kUntrusted = EKV_CHAIN_UNTRUSTED;
constexpr int32_t kCurrent = EKV_PERIOD_CURRENT;
constexpr int32_t kUnsupported = EKV_SIGNATURE_UNSUPPORTED;

// To add a row, give it a name of its own and files that exist in the test PKI. A row that is not
// valid but has an encoding still pins down all three texts: the CMS row with changed data expects
// the algorithm and hash by name, while the CMS row with the content inside expects both to be
// empty.
const Case kCases[] = {
    // Every signature form, valid.
    {"pkcs1 sha256", "rsa2048", "pkcs1-sha256", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"pkcs1 sha224", "rsa2048", "pkcs1-sha224", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-224", "plain", 0, kCurrent},
    {"pkcs1 sha384", "rsa2048", "pkcs1-sha384", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-384", "plain", 0, kCurrent},
    {"pkcs1 sha512", "rsa2048", "pkcs1-sha512", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-512", "plain", 0, kCurrent},
    {"pkcs1 sha1 is weak", "rsa2048", "pkcs1-sha1", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-1", "plain", EKV_WEAK_SHA1_SIGNATURE, kCurrent},
    {"rsa 1024 is weak", "rsa1024", "rsa1024", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-256", "plain", EKV_WEAK_SMALL_RSA_KEY, kCurrent},
    {"pss salt of the hash length", "rsa2048", "pss-sha256", Fault::None, "root.pem", kValid,
     kTrusted, "RSA-PSS", "SHA-256", "plain", 0, kCurrent},
    {"pss without salt", "rsa2048", "pss-sha512-salt0", Fault::None, "root.pem", kValid, kTrusted,
     "RSA-PSS", "SHA-512", "plain", 0, kCurrent},
    {"pss with the longest salt", "rsa2048", "pss-sha384-saltmax", Fault::None, "root.pem", kValid,
     kTrusted, "RSA-PSS", "SHA-384", "plain", 0, kCurrent},
    {"pss under a pss-marked key", "rsapss", "pss-key", Fault::None, "root.pem", kValid, kTrusted,
     "RSA-PSS", "SHA-256", "plain", 0, kCurrent},
    {"ecdsa p256 der", "ec256", "ecdsa256-der", Fault::None, "root.pem", kValid, kTrusted, "ECDSA",
     "SHA-256", "DER", 0, kCurrent},
    {"ecdsa p256 r||s", "ec256", "ecdsa256-raw", Fault::None, "root.pem", kValid, kTrusted,
     "ECDSA", "SHA-256", "r||s", 0, kCurrent},
    {"ecdsa p384 der", "ec384", "ecdsa384-der", Fault::None, "root.pem", kValid, kTrusted, "ECDSA",
     "SHA-384", "DER", 0, kCurrent},
    {"ecdsa p521 der", "ec521", "ecdsa521-der", Fault::None, "root.pem", kValid, kTrusted, "ECDSA",
     "SHA-512", "DER", 0, kCurrent},
    {"ecdsa p521 r||s", "ec521", "ecdsa521-raw", Fault::None, "root.pem", kValid, kTrusted,
     "ECDSA", "SHA-512", "r||s", 0, kCurrent},
    {"ecdsa hash of the certificate's signature", "ec256-sha384", "ecdsa256-sha384-der",
     Fault::None, "root.pem", kValid, kTrusted, "ECDSA", "SHA-384", "DER", 0, kCurrent},
    {"pkcs1 in a data object", "rsa2048", "tlv-pkcs1", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-256", "BER-TLV 5F37", 0, kCurrent},
    {"ecdsa in a data object", "ec384", "tlv-ecdsa", Fault::None, "root.pem", kValid, kTrusted,
     "ECDSA", "SHA-384", "BER-TLV 04 DER", 0, kCurrent},
    {"cms rsa with signed attributes", "rsa2048", "cms-rsa", Fault::None, "root.pem", kValid,
     kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "CMS SignedData", 0, kCurrent},
    {"cms ecdsa without attributes", "ec384", "cms-ecdsa", Fault::None, "root.pem", kValid,
     kTrusted, "ECDSA", "SHA-384", "CMS SignedData", 0, kCurrent},
    {"through an intermediate, both given", "deep", "pkcs1-sha256", Fault::None, "anchors", kValid,
     kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"the intermediate alone as anchor", "deep", "pkcs1-sha256", Fault::None, "intermediate.pem",
     kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"through an intermediate not given", "deep", "pkcs1-sha256", Fault::None, "root.pem", kValid,
     kUntrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"no anchors", "rsa2048", "pkcs1-sha256", Fault::None, nullptr, kValid, EKV_CHAIN_NOT_CHECKED,
     "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    // What a changed or odd card shows.
    {"flipped byte in the data", "rsa2048", "pkcs1-sha256", Fault::FlipData, "root.pem", kInvalid,
     kTrusted, "", "", "", 0, kCurrent},
    {"flipped byte in the data, ecdsa", "ec256", "ecdsa256-raw", Fault::FlipData, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"flipped byte in the data, cms", "rsa2048", "cms-rsa", Fault::FlipData, "root.pem", kInvalid,
     kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "CMS SignedData", 0, kCurrent},
    {"flipped byte in the signature", "rsa2048", "pss-sha256", Fault::FlipSignature, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"flipped byte in the certificate's key", "rsa2048", "pkcs1-sha256", Fault::FlipCertificateKey,
     "root.pem", kInvalid, kUntrusted, "", "", "", 0, kCurrent},
    {"flipped byte in the certificate's seal", "rsa2048", "pkcs1-sha256",
     Fault::FlipCertificateSeal, "root.pem", kValid, kUntrusted, "RSA PKCS#1 v1.5", "SHA-256",
     "plain", 0, kCurrent},
    {"certificate of another authority", "another", "pkcs1-sha256", Fault::None, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"chain to a root not given", "other", "pkcs1-sha256", Fault::None, "root.pem", kValid,
     kUntrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"the other root given", "other", "pkcs1-sha256", Fault::None, "other-root.pem", kValid,
     kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"expired certificate", "expired", "pkcs1-sha256", Fault::None, "root.pem", kValid, kTrusted,
     "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, EKV_PERIOD_EXPIRED},
    {"empty e-file", "rsa2048", "pkcs1-sha256", Fault::EmptySignature, "root.pem",
     EKV_SIGNATURE_ABSENT, kTrusted, "", "", "", 0, kCurrent},
    {"c-file that is no certificate", "rsa2048", "pkcs1-sha256", Fault::NotACertificate,
     "root.pem", kInvalid, kUntrusted, "", "", "", 0, EKV_PERIOD_UNKNOWN},
    {"signature of the wrong length", "rsa2048", "pkcs1-sha256", Fault::ShortSignature,
     "root.pem", kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"data object in a padded file", "rsa2048", "tlv-pkcs1", Fault::PaddedSignature, "root.pem",
     kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "BER-TLV 5F37", 0, kCurrent},
    {"data object with other bytes after it", "rsa2048", "tlv-pkcs1", Fault::TrailingBytes,
     "root.pem", kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"plain signature in a padded file", "rsa2048", "pkcs1-sha256", Fault::PaddedSignature,
     "root.pem", kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"ecdsa r||s in a padded file", "ec256", "ecdsa256-raw", Fault::PaddedSignature, "root.pem",
     kValid, kTrusted, "ECDSA", "SHA-256", "r||s", 0, kCurrent},
    {"ecdsa der in a padded file", "ec384", "ecdsa384-der", Fault::PaddedSignature, "root.pem",
     kValid, kTrusted, "ECDSA", "SHA-384", "DER", 0, kCurrent},
    {"plain signature with other bytes after it", "rsa2048", "pkcs1-sha256", Fault::TrailingBytes,
     "root.pem", kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"cms with the content inside", "rsa2048", "cms-attached", Fault::None, "root.pem",
     EKV_SIGNATURE_UNSUPPORTED, kTrusted, "", "", "CMS SignedData", 0, kCurrent},
    {"key of another kind", "ed25519", "ed25519", Fault::None, "root.pem",
     EKV_SIGNATURE_UNSUPPORTED, kTrusted, "", "", "", 0, kCurrent},
    // The signature is the first data object, also in CMS.
    {"cms in a padded file", "rsa2048", "cms-rsa", Fault::PaddedSignature, "root.pem", kValid,
     kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "CMS SignedData", 0, kCurrent},
    {"cms with other bytes after it", "rsa2048", "cms-rsa", Fault::TrailingBytes, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    // Present but not checkable: never better than unsupported.
    {"cms of type id-data", "rsa2048", "cms-id-data", Fault::None, "root.pem", kUnsupported,
     kTrusted, "", "", "", 0, kCurrent},
    {"cms with two signers", "rsa2048", "cms-two-signers", Fault::None, "root.pem", kUnsupported,
     kTrusted, "", "", "", 0, kCurrent},
    {"e-file of padding only", "rsa2048", "pkcs1-sha256", Fault::OnlyPadding, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    // Where the platforms' parsers used to differ.
    {"cms rsa-pss", "rsa2048", "cms-pss", Fault::None, "root.pem", kValid, kTrusted, "RSA-PSS",
     "SHA-256", "CMS SignedData", 0, kCurrent},
    {"rsa modulus with a zero byte too many", "rsa-zero-lead", "pkcs1-sha256", Fault::None,
     "root.pem", kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"ecdsa der with a zero in front of r", "ec256", "ecdsa256-nonminimal", Fault::None,
     "root.pem", kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"ecdsa der with a negative r", "ec256", "ecdsa256-negative", Fault::None, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"ecdsa der with a long-form length", "ec256", "ecdsa256-longform", Fault::None, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"anchor without basicConstraints, an intermediate", "under-nobc-intermediate",
     "pkcs1-sha256", Fault::None, "nobc-intermediate.pem", kValid, kUntrusted, "RSA PKCS#1 v1.5",
     "SHA-256", "plain", 0, kCurrent},
    {"anchor without basicConstraints, a root", "under-nobc-root", "pkcs1-sha256", Fault::None,
     "nobc-root.pem", kValid, kUntrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"a sub-ca and its pathlen 0 issuer as anchors", "under-subca", "pkcs1-sha256", Fault::None,
     "subca-anchors", kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"the pathlen 0 issuer alone as anchor", "under-subca", "pkcs1-sha256", Fault::None,
     "pathlen0.pem", kValid, kUntrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    // Signer policy.
    {"signer certificate of a ca", "ca-signer", "pkcs1-sha256", Fault::None, "root.pem",
     kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"signer key usage keyEncipherment only", "encipher-signer", "pkcs1-sha256", Fault::None,
     "root.pem", kInvalid, kTrusted, "", "", "", 0, kCurrent},
    {"signer key usage nonRepudiation only", "nonrep-signer", "pkcs1-sha256", Fault::None,
     "root.pem", kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0, kCurrent},
    {"rsa 512 is refused", "rsa512", "rsa512", Fault::None, "root.pem", kInvalid, kTrusted, "",
     "", "", EKV_WEAK_SMALL_RSA_KEY, kCurrent},
    {"ec p-192 is refused", "ec192", "ecdsa192", Fault::None, "root.pem", kInvalid, kTrusted, "",
     "", "", 0, kCurrent},
    {"expired intermediate anchor", "under-old", "pkcs1-sha256", Fault::None,
     "old-intermediate.pem", kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0,
     EKV_PERIOD_EXPIRED},
    {"intermediate anchor not yet valid", "under-future", "pkcs1-sha256", Fault::None,
     "future-intermediate.pem", kValid, kTrusted, "RSA PKCS#1 v1.5", "SHA-256", "plain", 0,
     EKV_PERIOD_NOT_YET_VALID},
};

// What the platform's cryptography cannot do changes a row's expected signature word.
struct PlatformGap {
  // Must equal the name of a row letter for letter; a name that matches no row changes nothing and
  // is not reported.
  const char* caseName;
  // Takes the place of the row's expected signature result; the chain, weakness and period of the
  // row stay as they are.
  int32_t signatureResult;
  const char* why;
};

// Lists the rows that this platform answers differently. Outside Windows the list is empty, so the
// table holds as written; under Windows it has one entry, and under Wine two more.
std::vector<PlatformGap> platformGaps() {
#ifdef _WIN32
  std::vector<PlatformGap> gaps = {
      {"pkcs1 sha224", EKV_SIGNATURE_INVALID, "CNG has no SHA-224"},
  };
  // Wine's bcrypt imports no P-521 keys (Windows' does).
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  // Wine is known by the function wine_get_version that its ntdll.dll exports. Windows has no such
  // export, so there the two P-521 rows must still come out as valid.
  if (wine) {
    gaps.push_back({"ecdsa p521 der", EKV_SIGNATURE_UNSUPPORTED, "Wine's bcrypt has no P-521"});
    gaps.push_back({"ecdsa p521 r||s", EKV_SIGNATURE_UNSUPPORTED, "Wine's bcrypt has no P-521"});
  }
  return gaps;
#else
  return {};
#endif
}

// The case as this platform must answer it.
Case onThisPlatform(Case c) {
  // c is a copy, so the changes below reach the caller's expectation but not the table.
  for (const PlatformGap& gap : platformGaps()) {
    // Compares the characters, since two equal literals need not have the same address.
    if (std::string(gap.caseName) != c.name) continue;
    // Printed so that the log of a run shows which rows were held to a lesser answer, and why.
    std::printf("%s: %s expected, since %s\n", c.name, ekvSignatureWord(gap.signatureResult), gap.why);
    c.signatureResult = gap.signatureResult;
    // Emptying the encoding switches off the comparison of the three texts in EveryCase, because
    // the expected signature is no longer valid. With "plain" left in place the row would still
    // demand the algorithm of a signature that the platform cannot check.
    c.algorithm = c.hash = c.encoding = "";
  }
  return c;
}

// Inverts the lowest bit, so the byte is sure to change and the length stays the same. An index
// outside the bytes is a test failure, not a write; this also catches a subtraction that wrapped,
// such as size 2 minus 3. ASSERT leaves only this function, so the caller goes on with unchanged
// bytes.
void flip(Bytes& bytes, size_t at) {
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x01;
}

// Damages the caller's copies in place, after the certificate has been put into the form that
// ekvVerify takes and before it is verified. It returns void because the ASSERT macros need that.
void applyFault(const Case& c, Bytes& data, Bytes& signature, Bytes& certificate) {
  switch (c.fault) {
    case Fault::None: break;
    case Fault::FlipData: flip(data, data.size() - 3); break;
    // A signature of 256 bytes is changed at index 128, far from any header at its start.
    case Fault::FlipSignature: flip(signature, signature.size() / 2); break;
    case Fault::FlipCertificateKey: {
      // The key is looked up by its own encoding, which is that of rsa2048, so this fault fits
      // only rows with that certificate.
      const Bytes key = pkiFile("rsa2048-spki.der");
      const auto found = std::search(certificate.begin(), certificate.end(), key.begin(), key.end());
      ASSERT_NE(found, certificate.end()) << "the key is not inside the certificate";
      // Counts back from the key's end to land inside the modulus, before the short exponent that
      // closes the encoding. A key of 294 bytes found at offset 200 is changed at 200 + 294 - 20 =
      // 474. The card's signature then fails, and so does the chain, since the issuer signed the
      // key as well.
      flip(certificate, static_cast<size_t>(found - certificate.begin()) + key.size() - 20);
      break;
    }
    // The key stays whole, so the card's signature remains valid and only the chain fails.
    case Fault::FlipCertificateSeal: flip(certificate, certificate.size() - 1); break;
    // With no certificate to read there is no key, no chain and no period: the row expects
    // invalid, untrusted and an unknown period.
    case Fault::NotACertificate: certificate.assign(300, 0x5A); break;
    // Needs a signature that is not empty, as pop_back has no meaning on an empty vector. An RSA
    // signature of 256 bytes becomes 255, which no longer matches its key.
    case Fault::ShortSignature: signature.pop_back(); break;
    case Fault::EmptySignature: signature.clear(); break;
    // A plain signature of 256 bytes becomes 272 and must still be found valid, since FF bytes
    // after the content count as padding.
    case Fault::PaddedSignature: signature.insert(signature.end(), 16, 0xFF); break;
    // Neither byte is FF, so they cannot pass for padding and the signature must be refused.
    case Fault::TrailingBytes: signature.insert(signature.end(), {0x00, 0x01}); break;
    // 256 bytes is just the length of a signature by the row's 2048-bit key, so the length alone
    // does not give the padding away.
    case Fault::OnlyPadding: signature.assign(256, 0xFF); break;
  }
}

// Holds no state; it only groups the tests below under one name.
class VerifyTable : public ::testing::Test {};

// Takes all rows in one test. Most checks are EXPECT, so a wrong row is reported under its name
// and the next ones still run; a status other than EKV_OK ends the test.
TEST_F(VerifyTable, EveryCase) {
  const Bytes data = pkiFile("data.bin");
  for (const Case& row : kCases) {
    const Case c = onThisPlatform(row);
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that a byte changed for one does not carry over to the next.
    Bytes signedData = data;
    Bytes signature = pkiFile(std::string("sig-") + c.signature + ".bin");
    Bytes certificate = sequenceValue(pkiFile(std::string(c.certificate) + ".der"));
    applyFault(c, signedData, signature, certificate);

    // Built anew for each row, so anchors of an earlier row cannot make a later chain trusted. The
    // row without anchors passes nullptr and expects the chain as not checked.
    verifytest::Trust trust(c.anchor);
    EkvResult result;
    // Fills the result with a value no row expects, so a field that ekvVerify leaves unwritten
    // shows up: an untouched weak would read 1515870810 instead of 0.
    std::memset(&result, 0x5A, sizeof result);
    // EKV_OK is expected for damaged cards too: what is wrong with a card is told in the result,
    // and error statuses are for the call itself.
    ASSERT_EQ(ekvVerify(signedData.data(), static_cast<int32_t>(signedData.size()),
                        signature.data(), static_cast<int32_t>(signature.size()),
                        certificate.data(), static_cast<int32_t>(certificate.size()), trust.get(),
                        &result),
              EKV_OK);
    // Comparing the words instead of the numbers makes a failure readable, such as "invalid"
    // against "valid".
    EXPECT_STREQ(ekvSignatureWord(result.signature), ekvSignatureWord(c.signatureResult))
        << result.signatureDetail;
    EXPECT_STREQ(ekvChainWord(result.chain), ekvChainWord(c.chainResult)) << result.chainDetail;
    // Lets through the valid rows and those that name an encoding. A plain signature with changed
    // data is in neither group, as a signature that matches nothing does not show which form it
    // had.
    if (c.signatureResult == kValid || c.encoding[0] != '\0') {
      EXPECT_STREQ(result.algorithm, c.algorithm);
      EXPECT_STREQ(result.hash, c.hash);
      EXPECT_STREQ(result.encoding, c.encoding);
    }
    // Equality, so a weakness reported beyond the expected one fails the row as well.
    EXPECT_EQ(result.weak, c.weak);
    EXPECT_EQ(result.period, c.period);
    // An absent signature is left out, since the word says it all; invalid and unsupported need a
    // reason.
    if (c.signatureResult != kValid && c.signatureResult != EKV_SIGNATURE_ABSENT) {
      EXPECT_NE(result.signatureDetail[0], '\0') << "a verdict against the card says why";
    }
    // A chain that was not checked needs no reason here, only one that was found untrusted.
    if (c.chainResult == kUntrusted) {
      EXPECT_NE(result.chainDetail[0], '\0');
    }
  }
}

// Anchor files as ekvTrustAddPath takes or refuses them.
TEST_F(VerifyTable, AnchorFiles) {
  // Many BEGIN lines before one certificate: each must not be read to the end of the file.
  {
    // The text has 20000 lines of 28 characters, 560000 bytes before the real certificate.
    // Searching from each line to the end of the file would read about 20000 times 280000, or 5.6
    // billion bytes.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "-----BEGIN CERTIFICATE-----\n";
    const Bytes root = pkiFile("root.pem");
    text.append(root.begin(), root.end());
    // Binary mode keeps the line ends as they are on Windows too, and the temporary stream closes
    // with the statement, before the table below loads the file.
    std::ofstream(verifytest::pkiPath("begin-lines.pem"), std::ios::binary) << text;
  }
  // added is the number of certificates taken from the path, 2 for the folder of anchors; a
  // refused path must give 0. The file of BEGIN lines counts 1, so the lines without a certificate
  // behind them neither count nor spoil the file.
  const struct {
    const char* path;
    int32_t status;
    int32_t added;
  } cases[] = {
      {"root.pem", EKV_OK, 1},
      {"root.der", EKV_OK, 1},
      {"root-trailing.der", EKV_ERROR_BAD_FORMAT, 0},
      {"anchors", EKV_OK, 2},
      {"begin-lines.pem", EKV_OK, 1},
      {"root.key", EKV_ERROR_BAD_FORMAT, 0},
      {"no-such-file.pem", EKV_ERROR_FILE_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new trust set for each row keeps the counts independent of the rows before.
    EkvTrust* trust = nullptr;
    ASSERT_EQ(ekvTrustCreate(&trust), EKV_OK);
    // Starts at a value that no row expects, so the call must write the count even when it fails.
    int32_t added = -1;
    EXPECT_EQ(ekvTrustAddPath(trust, verifytest::pkiPath(c.path).c_str(), &added), c.status);
    EXPECT_EQ(added, c.added);
    ekvTrustFree(trust);
  }
  // The same bytes are given from memory now: bytes after the certificate are refused on this way
  // in as well.
  const Bytes trailing = pkiFile("root-trailing.der");
  EkvTrust* trust = nullptr;
  ASSERT_EQ(ekvTrustCreate(&trust), EKV_OK);
  EXPECT_EQ(ekvTrustAddCertificate(trust, trailing.data(), static_cast<int32_t>(trailing.size())),
            EKV_ERROR_BAD_FORMAT);
  ekvTrustFree(trust);
}

// What the result tells of the signer's certificate.
TEST_F(VerifyTable, CertificateFacts) {
  // Each row names a certificate and what must be read from it. The certificate's name is also
  // part of its subject, which the check below relies on.
  const struct {
    const char* certificate;
    const char* keyType;
    int32_t keyBits;
    const char* notBefore;
    const char* notAfter;
  } cases[] = {
      {"rsa2048", "RSA", 2048, "2025-01-01T00:00:00Z", "2045-01-01T00:00:00Z"},
      {"rsa1024", "RSA", 1024, "2025-01-01T00:00:00Z", "2045-01-01T00:00:00Z"},
      {"rsapss", "RSA-PSS", 2048, "2025-01-01T00:00:00Z", "2045-01-01T00:00:00Z"},
      {"ec256", "EC P-256", 256, "2025-01-01T00:00:00Z", "2045-01-01T00:00:00Z"},
      {"ec521", "EC P-521", 521, "2025-01-01T00:00:00Z", "2045-01-01T00:00:00Z"},
      {"expired", "RSA", 2048, "2020-01-01T00:00:00Z", "2021-01-01T00:00:00Z"},
  };
  // The data plays no part in what is compared here, as no signature is given.
  const Bytes data = pkiFile("data.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate);
    const Bytes certificate = sequenceValue(pkiFile(std::string(c.certificate) + ".der"));
    EkvResult result;
    // Neither a signature nor a trust set is given, and still the facts of the certificate must be
    // filled in: they depend on no verdict.
    ASSERT_EQ(ekvVerify(data.data(), static_cast<int32_t>(data.size()), nullptr, 0,
                        certificate.data(), static_cast<int32_t>(certificate.size()), nullptr,
                        &result),
              EKV_OK);
    EXPECT_EQ(result.signature, EKV_SIGNATURE_ABSENT);
    EXPECT_STREQ(result.keyType, c.keyType);
    EXPECT_EQ(result.keyBits, c.keyBits);
    EXPECT_STREQ(result.notBefore, c.notBefore);
    EXPECT_STREQ(result.notAfter, c.notAfter);
    // The expected subject is put together from the row: ec256 gives "CN=Fictional Issuing
    // Authority ec256 (TEST ONLY)" followed by the common rest.
    EXPECT_EQ(std::string(result.subject),
              std::string("CN=Fictional Issuing Authority ") + c.certificate +
                  " (TEST ONLY), O=Fictional Registration Authority (TEST ONLY), C=EK");
    EXPECT_STREQ(result.issuer,
                 "CN=Fictional Test Root CA (TEST ONLY), O=Fictional Registration Authority "
                 "(TEST ONLY), C=EK");
    // openssl ca numbers the certificates from 1000 (hex) on.
    EXPECT_EQ(std::string(result.serial).substr(0, 2), "10") << result.serial;
  }
}

}  // namespace

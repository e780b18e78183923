// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one interface to the platform's cryptography: OpenSSL on Linux (CryptoOpenSsl.cpp), CNG
// and crypt32 on Windows (CryptoWindows.cpp). Hashing, padding checks and every ASN.1 parse of
// certificates, signatures and CMS messages happen in the platform library; the code above this
// interface only decides which forms to try.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ekverify {

using Bytes = std::vector<uint8_t>;

struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  ByteView() = default;
  ByteView(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
  ByteView(const Bytes& bytes) : data(bytes.data()), size(bytes.size()) {}  // NOLINT: a view
  bool empty() const { return size == 0; }
  ByteView sub(size_t offset, size_t count) const { return {data + offset, count}; }
};

enum class Hash { Sha1, Sha224, Sha256, Sha384, Sha512 };

const char* hashName(Hash hash);
size_t hashLength(Hash hash);
// Whether the platform can compute the hash (Windows' CNG has no SHA-224).
bool hashAvailable(Hash hash);

enum class KeyKind {
  Rsa,     // rsaEncryption: PKCS#1 v1.5 and PSS
  RsaPss,  // id-RSASSA-PSS: PSS only
  Ec,      // id-ecPublicKey on P-256, P-384 or P-521
  Other,   // anything else, named in keyName
};

// ECDSA signature value as the E-file may hold it.
enum class EcdsaForm {
  Raw,  // r || s, each the size of the curve's order
  Der,  // ECDSA-Sig-Value, DER
};

struct CertificateFacts {
  KeyKind keyKind = KeyKind::Other;
  std::string keyName;       // "RSA", "RSA-PSS", "EC P-256", or the platform's name of the key
  int32_t keyBits = 0;       // modulus bits (RSA) or field bits (EC: 256, 384, 521)
  std::optional<Hash> certificateHash;  // hash of the certificate's own signature
  std::string subject;       // "CN=..., O=..., C=...", most specific part first
  std::string issuer;
  Bytes serial;              // big-endian, as encoded
  int64_t notBefore = 0;     // seconds since 1970-01-01 UTC
  int64_t notAfter = 0;
  bool ellipticCurve = false;  // an id-ecPublicKey key, also on a curve this check does not cover
  bool certificationAuthority = false;  // basicConstraints with cA set
  std::optional<uint32_t> keyUsage;     // KeyUsage bits, when the certificate has the extension
};

// The bits of the key usage extension this library looks at, as its first byte holds them.
enum KeyUsage : uint32_t {
  kDigitalSignature = 0x80,
  kNonRepudiation = 0x40,
  kKeyCertSign = 0x04,
};

class Certificate {
 public:
  virtual ~Certificate() = default;

  virtual const CertificateFacts& facts() const = 0;
  // The certificate's DER bytes.
  virtual ByteView der() const = 0;

  // Each returns true only when the signature verifies over data under the certificate's key
  // with exactly the given hash (and for PSS, MGF1 with the same hash).
  virtual bool verifyPkcs1(Hash hash, ByteView data, ByteView signature) const = 0;
  // Salt of the hash's length first, then whatever salt length the signature itself shows.
  virtual bool verifyPss(Hash hash, ByteView data, ByteView signature) const = 0;
  virtual bool verifyEcdsa(Hash hash, EcdsaForm form, ByteView data, ByteView signature) const = 0;
};

// Null when the bytes are not exactly one X.509 certificate.
std::unique_ptr<Certificate> parseCertificate(ByteView der);

struct CmsOutcome {
  enum Kind {
    NotCms,       // not a CMS ContentInfo at all: other forms may still apply
    Valid,        // a detached SignedData whose signer is the certificate, verifying over data
    Invalid,      // a SignedData that does not verify over data under the certificate
    Unsupported,  // a CMS message of a kind this check does not cover (content inside, ...)
  };
  Kind kind = NotCms;
  std::string algorithm;  // "RSA PKCS#1 v1.5", "RSA-PSS", "ECDSA", when known
  std::optional<Hash> hash;
  std::string detail;
};

CmsOutcome verifyDetachedCms(const Certificate& signer, ByteView data, ByteView cms);

// Trust anchors, each parsed once when added; the platform keeps them also in the form its chain
// engine takes (an OpenSSL stack, a crypt32 store).
class AnchorSet {
 public:
  virtual ~AnchorSet() = default;

  void add(std::unique_ptr<Certificate> anchor) {
    indexed(*anchor);
    anchors_.push_back(std::move(anchor));
  }
  size_t size() const { return anchors_.size(); }
  // Whether these exact DER bytes are one of the anchors.
  bool contains(ByteView der) const;

 protected:
  virtual void indexed(const Certificate& anchor) = 0;

 private:
  std::vector<std::unique_ptr<Certificate>> anchors_;
};

std::unique_ptr<AnchorSet> newAnchorSet();

struct ChainOutcome {
  bool trusted = false;
  std::string detail;  // why not
  // The chain above the certificate, the anchor that ends it last.
  std::vector<CertificateFacts> issuers;
};

// Whether the certificate chains to one of the anchors (roots or intermediates, the first one
// reached ending the chain), with no other certificates than the anchors, none fetched. Validity
// dates are not held against it. A certificate that is itself an anchor is the caller's case.
ChainOutcome chainToAnchors(const Certificate& certificate, const AnchorSet& anchors);

// The bytes of a base64 text (line breaks allowed); empty when it is not base64.
std::optional<Bytes> decodeBase64(const std::string& text);

}  // namespace ekverify

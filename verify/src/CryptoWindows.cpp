// SPDX-License-Identifier: Apache-2.0
// The cryptography of Windows: CNG (bcrypt.dll) for hashes and signatures, crypt32.dll for
// certificates, names, chains, CMS messages and base64. Nothing else, so that the DLL imports only
// system DLLs. CNG has no SHA-224: hashAvailable says so, and the check leaves it out.

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Crypto.h"
#include "Tlv.h"

namespace ekverify {
namespace {

// Certificates, signatures and trust chains are checked here by letting crypt32 decode and CNG
// verify. parseCertificate turns DER into a WindowsCertificate, which owns the crypt32 context,
// the imported CNG key and the facts read from both. verifyDetachedCms and chainToAnchors cast the
// interfaces they receive back to the classes of this namespace, so they need objects made by
// parseCertificate and newAnchorSet. Bad input comes back as an empty value, false or an outcome
// with a detail, while a certificate store that cannot be made or filled throws std::bad_alloc.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;  // 100 ns units since 1601

// The DER of the named curves' object identifiers, as the key's algorithm parameters hold them.
const struct Curve {
  Bytes parameters;
  // The size in bits also gives the coordinate length used for keys and signatures, rounded up to
  // bytes: 521 bits need 66.
  int32_t bits;
  LPCWSTR algorithm;
  // Must belong to the same curve as the algorithm beside it, since the blob is imported into that
  // algorithm's provider.
  ULONG publicMagic;
} kCurves[] = {
    {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 256, BCRYPT_ECDSA_P256_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P256_MAGIC},
    {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, 384, BCRYPT_ECDSA_P384_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P384_MAGIC},
    {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, 521, BCRYPT_ECDSA_P521_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P521_MAGIC},
};

// Curves this check does not verify, known by their size only, so that a key too small to trust
// is refused here as OpenSSL's size refuses it on Linux (Wine's crypt32 tells no EC key's size).
const struct {
  Bytes parameters;
  int32_t bits;
} kCurveSizes[] = {
    {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}, 192},  // P-192
    {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21}, 224},                    // P-224
};

// Holds two kinds of identifier: those naming a signature with its hash, as certificates do, and
// the bare hashes at the end, as a CMS signer's hash algorithm does. RSA-PSS is absent because its
// identifier does not name a hash; its parameters do.
const struct {
  const char* oid;
  Hash hash;
} kSignatureHashes[] = {
    {"1.2.840.113549.1.1.5", Hash::Sha1},    {"1.2.840.113549.1.1.14", Hash::Sha224},
    {"1.2.840.113549.1.1.11", Hash::Sha256}, {"1.2.840.113549.1.1.12", Hash::Sha384},
    {"1.2.840.113549.1.1.13", Hash::Sha512}, {"1.2.840.10045.4.1", Hash::Sha1},
    {"1.2.840.10045.4.3.1", Hash::Sha224},   {"1.2.840.10045.4.3.2", Hash::Sha256},
    {"1.2.840.10045.4.3.3", Hash::Sha384},   {"1.2.840.10045.4.3.4", Hash::Sha512},
    {"1.3.14.3.2.26", Hash::Sha1},           {"2.16.840.1.101.3.4.2.4", Hash::Sha224},
    {"2.16.840.1.101.3.4.2.1", Hash::Sha256}, {"2.16.840.1.101.3.4.2.2", Hash::Sha384},
    {"2.16.840.1.101.3.4.2.3", Hash::Sha512},
};

constexpr char kRsaKey[] = "1.2.840.113549.1.1.1";
constexpr char kRsaPssKey[] = "1.2.840.113549.1.1.10";
constexpr char kEcKey[] = "1.2.840.10045.2.1";

// A null or unlisted identifier gives nullopt, which verifyDetachedCms reports as an unsupported
// algorithm.
std::optional<Hash> hashOfOid(const char* oid) {
  for (const auto& entry : kSignatureHashes) {
    if (oid && std::strcmp(oid, entry.oid) == 0) return entry.hash;
  }
  return std::nullopt;
}

// Null marks a hash that CNG lacks. openProvider, verify and hashAvailable all test for it, so a
// hash added to the enumeration without a case here is refused rather than mistaken for another.
LPCWSTR algorithmOf(Hash hash) {
  switch (hash) {
    case Hash::Sha1: return BCRYPT_SHA1_ALGORITHM;
    case Hash::Sha256: return BCRYPT_SHA256_ALGORITHM;
    case Hash::Sha384: return BCRYPT_SHA384_ALGORITHM;
    case Hash::Sha512: return BCRYPT_SHA512_ALGORITHM;
    case Hash::Sha224: break;
  }
  return nullptr;
}

// CNG and crypt32 take 32-bit lengths, so a size has to pass this before it is cast; a larger one
// would be cut to its low 32 bits and only part of the data would be processed.
bool fitsUlong(size_t size) { return size <= 0xFFFFFFFFu; }

// These deleters let unique_ptr own the untyped handles, and it does not call them for a null
// handle. The void pointers look alike to the compiler, so each handle must go to the owner with
// its own closing function.
struct ProviderCloser {
  void operator()(void* provider) const { BCryptCloseAlgorithmProvider(provider, 0); }
};
using Provider = std::unique_ptr<void, ProviderCloser>;
struct KeyDestroyer {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDestroyer>;
struct HashDestroyer {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
struct CertificateFreer {
  void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using CertificateContext = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;
struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
struct MessageCloser {
  void operator()(void* message) const { CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageCloser>;

Provider openProvider(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!algorithm || BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0) < 0) return nullptr;
  return Provider(handle);
}

// Hashes the data in one call. An unavailable hash, oversized data or a CNG error gives nullopt,
// never a partial value.
std::optional<Bytes> digest(Hash hash, ByteView data) {
  const Provider provider = openProvider(algorithmOf(hash));
  if (!provider || !fitsUlong(data.size)) return std::nullopt;
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (BCryptCreateHash(provider.get(), &handle, nullptr, 0, nullptr, 0, 0) < 0) return std::nullopt;
  // Declared after the provider, so the hash object is destroyed before the provider it came from
  // is closed.
  std::unique_ptr<void, HashDestroyer> owned(handle);
  // CNG wants the output buffer to be exactly as long as the digest, so hashLength must agree with
  // algorithmOf.
  Bytes value(hashLength(hash));
  if (BCryptHashData(handle, const_cast<PUCHAR>(data.data), static_cast<ULONG>(data.size), 0) < 0 ||
      BCryptFinishHash(handle, value.data(), static_cast<ULONG>(value.size()), 0) < 0) {
    return std::nullopt;
  }
  return value;
}

// Calls a crypt32 function twice, for the size and then for the bytes.
template <typename Call>
std::optional<Bytes> sizedBytes(Call call) {
  DWORD size = 0;
  if (!call(nullptr, &size)) return std::nullopt;
  Bytes bytes(size);
  if (!call(bytes.data(), &size)) return std::nullopt;
  // The first call may report more than the second one writes. Shrinking keeps the buffer where it
  // is, which matters because decoded structures hold pointers into this same buffer.
  bytes.resize(size);
  return bytes;
}

// Returns the structure and the data it points to in one buffer. Its pointers stay good only while
// that buffer lives: moving the Bytes keeps them, but a copy would still point into the original.
std::optional<Bytes> decoded(LPCSTR structure, const BYTE* data, DWORD size) {
  return sizedBytes([&](BYTE* out, DWORD* length) {
    return CryptDecodeObjectEx(X509_ASN_ENCODING, structure, data, size, 0, nullptr, out, length) != 0;
  });
}

std::string utf8Of(const std::wstring& text) {
  if (text.empty()) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  // The length was passed explicitly, so the size counts no terminator. A failed conversion gives
  // size 0 and thereby an empty string.
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size,
                      nullptr, nullptr);
  return result;
}

std::string nameText(CERT_NAME_BLOB* name) {
  // The reverse flag turns the encoded order around, so a name stored as country, organisation,
  // common name is written with the common name first.
  const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, name, flags, nullptr, 0);
  std::wstring text(size, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, name, flags, &text[0], size);
  // The size from crypt32 includes the terminating null, which must not end up inside the
  // std::string.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return utf8Of(text);
}

int64_t secondsOf(const FILETIME& time) {
  // The two halves are joined as unsigned values so that the shift cannot touch a sign bit. For
  // example, 116444736010000000 ticks are 10000000 past the epoch and give 1 second.
  const int64_t ticks = static_cast<int64_t>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
  return (ticks - kFileTimeOfUnixEpoch) / 10000000;
}

// Appends rather than replaces, so that a blob can be built piece by piece: 01 02 03 adds 03 02
// 01. Counting down with the test before the decrement also handles size 0 without wrapping.
void appendBigEndian(Bytes& out, const BYTE* littleEndian, size_t size) {
  for (size_t i = size; i-- > 0;) out.push_back(littleEndian[i]);
}

// The member order matters: members are destroyed in reverse, so the key goes before the provider
// it was imported into.
struct PublicKey {
  Provider provider;
  Key key;
};

// basicConstraints (the extension of RFC 5280) with cA set.
bool isCertificationAuthority(const CERT_INFO& info) {
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_BASIC_CONSTRAINTS2, info.cExtension, info.rgExtension);
  // A certificate without the extension, or with one that does not decode, counts as not being an
  // authority.
  if (!extension) return false;
  // This structure has a fixed size and no pointers, so it can be decoded straight into a local
  // variable without asking for the size first.
  CERT_BASIC_CONSTRAINTS2_INFO constraints{};
  DWORD size = sizeof constraints;
  return CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                             extension->Value.cbData, 0, nullptr, &constraints, &size) &&
         constraints.fCA;
}

// RSA and RSA-PSS keys hold the same RSAPublicKey; crypt32 decodes it into the CryptoAPI
// blob, which becomes CNG's blob: exponent and modulus, high byte first.
std::optional<PublicKey> importRsa(const CERT_PUBLIC_KEY_INFO& info, int32_t& bits) {
  const std::optional<Bytes> blob =
      decoded(RSA_CSP_PUBLICKEYBLOB, info.PublicKey.pbData, info.PublicKey.cbData);
  // The blob must hold both headers before bitlen is read from it; the modulus is checked
  // separately once its length is known.
  if (!blob || blob->size() < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY)) return std::nullopt;
  RSAPUBKEY header;
  // Copied out because the byte buffer is not itself an RSAPUBKEY object.
  std::memcpy(&header, blob->data() + sizeof(BLOBHEADER), sizeof header);
  size_t modulusSize = (header.bitlen + 7) / 8;
  const BYTE* modulus = blob->data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  if (blob->size() < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + modulusSize) return std::nullopt;
  // The size is the modulus's own, as OpenSSL counts it: zero bytes in front of it (low byte
  // first here, so at the end) and zero bits of its top byte do not count.
  while (modulusSize > 0 && modulus[modulusSize - 1] == 0) --modulusSize;
  // A modulus of zero is refused, which also guarantees that the top byte below is not zero and
  // its loop ends.
  if (modulusSize == 0) return std::nullopt;
  ULONG exactBits = static_cast<ULONG>(modulusSize * 8);
  // Takes off one bit for each leading zero. With 256 bytes and a top byte of 3F, the count starts
  // at 2048, the byte becomes 7E and then FC, and 2046 bits remain.
  for (BYTE top = modulus[modulusSize - 1]; (top & 0x80) == 0; top = static_cast<BYTE>(top << 1)) --exactBits;
  Bytes exponent;
  // Writes the exponent high byte first without leading zeros: 65537 is 0x010001 and becomes 01 00
  // 01.
  for (DWORD e = header.pubexp; e != 0; e >>= 8) exponent.insert(exponent.begin(), static_cast<uint8_t>(e));
  // CNG expects the exponent and the modulus right behind this header, in that order and with
  // these lengths. The last two fields are the prime lengths, which a public key leaves at zero.
  BCRYPT_RSAKEY_BLOB cng{BCRYPT_RSAPUBLIC_MAGIC, exactBits, static_cast<ULONG>(exponent.size()),
                         static_cast<ULONG>(modulusSize), 0, 0};
  Bytes keyBlob(reinterpret_cast<const uint8_t*>(&cng), reinterpret_cast<const uint8_t*>(&cng) + sizeof cng);
  keyBlob.insert(keyBlob.end(), exponent.begin(), exponent.end());
  appendBigEndian(keyBlob, modulus, modulusSize);
  PublicKey key{openProvider(BCRYPT_RSA_ALGORITHM), nullptr};
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!key.provider || BCryptImportKeyPair(key.provider.get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, &handle,
                                           keyBlob.data(), static_cast<ULONG>(keyBlob.size()), 0) < 0) {
    return std::nullopt;
  }
  key.key.reset(handle);
  // Written only on success, so a key that fails to import leaves the caller's value as it was.
  bits = static_cast<int32_t>(exactBits);
  return key;
}

// An uncompressed point 04 || X || Y becomes CNG's blob X || Y.
std::optional<PublicKey> importEc(const CERT_PUBLIC_KEY_INFO& info, const Curve& curve) {
  // Rounds up to whole bytes: 256 bits give 32, so the point must be 65 bytes; 521 bits give 66,
  // so it must be 133.
  const size_t coordinate = static_cast<size_t>(curve.bits + 7) / 8;
  const CRYPT_BIT_BLOB& point = info.PublicKey;
  // The length is compared first, so an empty key is refused before its first byte is read.
  // Compressed points, which start with 02 or 03, are refused as well.
  if (point.cbData != 1 + 2 * coordinate || point.pbData[0] != 0x04) return std::nullopt;
  BCRYPT_ECCKEY_BLOB header{curve.publicMagic, static_cast<ULONG>(coordinate)};
  Bytes keyBlob(reinterpret_cast<const uint8_t*>(&header),
                reinterpret_cast<const uint8_t*>(&header) + sizeof header);
  keyBlob.insert(keyBlob.end(), point.pbData + 1, point.pbData + point.cbData);
  PublicKey key{openProvider(curve.algorithm), nullptr};
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!key.provider || BCryptImportKeyPair(key.provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                                           keyBlob.data(), static_cast<ULONG>(keyBlob.size()), 0) < 0) {
    return std::nullopt;
  }
  key.key.reset(handle);
  return key;
}

// Compares the whole encoded identifier byte for byte, so a key that spells out its curve
// parameters instead of naming the curve finds nothing. The result points into the static table
// and needs no freeing.
const Curve* curveOf(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  const Bytes parameters(algorithm.Parameters.pbData, algorithm.Parameters.pbData + algorithm.Parameters.cbData);
  for (const Curve& curve : kCurves) {
    if (curve.parameters == parameters) return &curve;
  }
  return nullptr;
}

int32_t curveSize(const CERT_PUBLIC_KEY_INFO& key) {
  const CRYPT_OBJID_BLOB& given = key.Algorithm.Parameters;
  const Bytes parameters(given.pbData, given.pbData + given.cbData);
  for (const auto& curve : kCurveSizes) {
    if (curve.parameters == parameters) return curve.bits;
  }
  // Any other curve is left to crypt32, which answers 0 when it cannot tell the length.
  return static_cast<int32_t>(
      CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&key)));
}

class WindowsCertificate final : public Certificate {
 public:
  // Keeps its own copy of the DER, so the caller's buffer may go away afterwards. A key of an
  // unsupported kind or one that fails to import is no error here: the facts are still filled in
  // and key_ stays empty, which makes each later verification return false.
  WindowsCertificate(CertificateContext context, ByteView der)
      : context_(std::move(context)), der_(der.data, der.data + der.size) {
    CERT_INFO* info = context_->pCertInfo;
    const CERT_PUBLIC_KEY_INFO& key = info->SubjectPublicKeyInfo;
    const char* oid = key.Algorithm.pszObjId ? key.Algorithm.pszObjId : "";
    if (std::strcmp(oid, kRsaKey) == 0 || std::strcmp(oid, kRsaPssKey) == 0) {
      key_ = importRsa(key, facts_.keyBits);
      if (key_) facts_.keyKind = std::strcmp(oid, kRsaPssKey) == 0 ? KeyKind::RsaPss : KeyKind::Rsa;
    } else if (std::strcmp(oid, kEcKey) == 0) {
      if (const Curve* curve = curveOf(key.Algorithm)) {
        key_ = importEc(key, *curve);
        // Set even if the point was refused, so the facts give the curve's size for a key that
        // cannot be used. keyKind, in contrast, is set only once the key is imported.
        facts_.keyBits = curve->bits;
        if (key_) facts_.keyKind = KeyKind::Ec;
      }
    }
    // Goes by the identifier alone, so it holds for curves that cannot be verified here too.
    facts_.ellipticCurve = std::strcmp(oid, kEcKey) == 0;
    // Reached for curves outside kCurves; it must come before keyName, which puts this size into
    // its text.
    if (facts_.ellipticCurve && facts_.keyBits == 0) facts_.keyBits = curveSize(key);
    // Among keys that are not RSA only an elliptic curve key gets a size, so a positive size means
    // EC, as in "EC P-256". An EC key of unknown size falls through to "key 1.2.840.10045.2.1".
    facts_.keyName = std::strcmp(oid, kRsaKey) == 0      ? "RSA"
                     : std::strcmp(oid, kRsaPssKey) == 0 ? "RSA-PSS"
                     : facts_.keyBits > 0               ? "EC P-" + std::to_string(facts_.keyBits)
                                                        : std::string("key ") + oid;
    facts_.certificateHash = hashOfOid(info->SignatureAlgorithm.pszObjId);
    facts_.subject = nameText(&info->Subject);
    facts_.issuer = nameText(&info->Issuer);
    // crypt32 keeps the serial number low byte first; this restores the order in which it is
    // encoded and usually shown.
    appendBigEndian(facts_.serial, info->SerialNumber.pbData, info->SerialNumber.cbData);
    facts_.notBefore = secondsOf(info->NotBefore);
    facts_.notAfter = secondsOf(info->NotAfter);
    facts_.certificationAuthority = isCertificationAuthority(*info);
    BYTE usage[2] = {0, 0};
    // Only the first byte is kept; it holds every usage bit but decipherOnly, which sits in the
    // second. Without the extension the call fails and keyUsage keeps its initial value.
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, info, usage, sizeof usage)) facts_.keyUsage = usage[0];
  }

  const CertificateFacts& facts() const override { return facts_; }
  // The view points into this object and must not outlive it.
  ByteView der() const override { return der_; }
  const CERT_CONTEXT* context() const { return context_.get(); }

  // The padding carries the hash's name because PKCS#1 v1.5 encodes the hash algorithm along with
  // the digest. For a hash that CNG lacks the name is null, and verify returns before CNG sees it.
  bool verifyPkcs1(Hash hash, ByteView data, ByteView signature) const override {
    BCRYPT_PKCS1_PADDING_INFO padding{algorithmOf(hash)};
    return verify(hash, data, signature, &padding, BCRYPT_PAD_PKCS1);
  }

  bool verifyPss(Hash hash, ByteView data, ByteView signature) const override {
    // CNG takes the salt length as given, so the hash's length is tried first and then every
    // length the key's size allows.
    const size_t encodedLength = static_cast<size_t>(facts_.keyBits + 6) / 8;
    // Two bytes of the encoding are fixed and the digest takes its share: 256 - 32 - 2 leaves 222
    // for the salt with SHA-256. The comparison before it keeps the unsigned subtraction from
    // wrapping when the key is too small for the hash.
    const size_t longest = encodedLength >= hashLength(hash) + 2 ? encodedLength - hashLength(hash) - 2 : 0;
    BCRYPT_PSS_PADDING_INFO padding{algorithmOf(hash), static_cast<ULONG>(hashLength(hash))};
    if (verify(hash, data, signature, &padding, BCRYPT_PAD_PSS)) return true;
    // Each attempt hashes the data anew in verify, so a signature that does not match costs one
    // hash and one verification per possible length.
    for (size_t salt = 0; salt <= longest; ++salt) {
      if (salt == hashLength(hash)) continue;
      padding.cbSalt = static_cast<ULONG>(salt);
      if (verify(hash, data, signature, &padding, BCRYPT_PAD_PSS)) return true;
    }
    return false;
  }

  bool verifyEcdsa(Hash hash, EcdsaForm form, ByteView data, ByteView signature) const override {
    // The raw form is already r || s as CNG wants it; ECDSA takes neither padding information nor
    // flags.
    if (form == EcdsaForm::Raw) return verify(hash, data, signature, nullptr, 0);
    const std::optional<Bytes> raw = rawOfDer(signature);
    return raw && verify(hash, data, *raw, nullptr, 0);
  }

 private:
  // All signature kinds end here. A missing key, an unavailable hash and a wrong signature all
  // give the same false, so a caller who must tell them apart has to look at keyKind and
  // hashAvailable.
  bool verify(Hash hash, ByteView data, ByteView signature, void* padding, ULONG flags) const {
    if (!key_ || !algorithmOf(hash) || !fitsUlong(signature.size)) return false;
    std::optional<Bytes> value = digest(hash, data);
    // CNG reports a mismatch as a negative status, just like its other errors, so only a status of
    // zero or more counts as verified.
    return value && BCryptVerifySignature(key_->key.get(), padding, value->data(),
                                          static_cast<ULONG>(value->size()),
                                          const_cast<PUCHAR>(signature.data),
                                          static_cast<ULONG>(signature.size), flags) >= 0;
  }

  // crypt32 decodes ECDSA-Sig-Value into r and s, low byte first; CNG wants r || s, high byte
  // first, each as long as a coordinate. Only DER is taken, as OpenSSL takes it: the bytes must
  // be the encoding of the numbers decoded (no long-form length where a short one fits, no zero
  // in front of a number, no negative number).
  std::optional<Bytes> rawOfDer(ByteView der) const {
    if (!fitsUlong(der.size)) return std::nullopt;
    const std::optional<Bytes> value = decoded(X509_ECC_SIGNATURE, der.data, static_cast<DWORD>(der.size));
    if (!value || value->size() < sizeof(CERT_ECC_SIGNATURE)) return std::nullopt;
    CERT_ECC_SIGNATURE parts;
    // The copied structure still points to r and s inside value, so value must stay alive until
    // both numbers have been read.
    std::memcpy(&parts, value->data(), sizeof parts);
    const size_t coordinate = static_cast<size_t>(facts_.keyBits + 7) / 8;
    Bytes raw;
    std::vector<Bytes> numbers;
    // Each number is kept twice: at its decoded length in numbers, for the comparison with the
    // DER, and at the coordinate's length in raw, for CNG.
    for (const CRYPT_UINT_BLOB& number : {parts.r, parts.s}) {
      numbers.emplace_back();
      appendBigEndian(numbers.back(), number.pbData, number.cbData);
      size_t length = number.cbData;
      while (length > coordinate && number.pbData[length - 1] == 0) --length;  // sign bytes
      // A number that still has more bytes than a coordinate cannot be valid for this curve, and
      // the padding below would wrap around.
      if (length > coordinate) return std::nullopt;
      // Short numbers get zeros in front: on P-256 an r of 31 bytes gets one, so that s begins at
      // byte 32.
      raw.insert(raw.end(), coordinate - length, 0);
      appendBigEndian(raw, number.pbData, length);
    }
    const Bytes canonical = ecdsaSignatureDer(numbers[0], numbers[1]);
    // Comparing the sizes first keeps std::equal within the input and also refuses bytes after the
    // signature.
    if (canonical.size() != der.size || !std::equal(canonical.begin(), canonical.end(), der.data)) {
      return std::nullopt;
    }
    return raw;
  }

  CertificateContext context_;
  Bytes der_;
  // Empty if the key is of a kind not handled here or could not be imported.
  std::optional<PublicKey> key_;
  CertificateFacts facts_;
};

// Signers may name either the plain key type or a signature with its hash, so the whole identifier
// family is matched by its prefix, with RSA-PSS picked out of the RSA one. The texts are also
// compared in cmsSignatureVerifies, so both places must change together. An empty text means
// unsupported.
const char* algorithmOfOid(const char* oid) {
  if (!oid) return "";
  if (std::strcmp(oid, kRsaKey) == 0 || std::strncmp(oid, "1.2.840.113549.1.1.", 19) == 0) {
    return std::strcmp(oid, kRsaPssKey) == 0 ? "RSA-PSS" : "RSA PKCS#1 v1.5";
  }
  if (std::strcmp(oid, kEcKey) == 0 || std::strncmp(oid, "1.2.840.10045.4.", 16) == 0) return "ECDSA";
  return "";
}

template <typename Value>
bool messageParameter(void* message, DWORD parameter, Value& value) {
  DWORD size = sizeof value;
  // The size check makes sure that crypt32 filled the whole value and not just a part of it.
  return CryptMsgGetParam(message, parameter, 0, &value, &size) && size == sizeof value;
}

// The complete message goes in as one final piece. With the detached flag that piece is only the
// message itself, and the content has to follow in a further CryptMsgUpdate, as
// cmsSignatureVerifies does. The caller must have checked that the size fits 32 bits.
Message openMessage(ByteView cms, DWORD flags) {
  Message message(CryptMsgOpenToDecode(kEncoding, flags, 0, 0, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message.get(), cms.data, static_cast<DWORD>(cms.size), TRUE)) {
    return nullptr;
  }
  return message;
}

// The chain's element statuses that still let it be trusted: dates are reported, revocation is
// not checked, and the root need not be in the system's store since the anchors decide.
constexpr DWORD kAcceptedErrors = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED |
                                  CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                  CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_UNTRUSTED_ROOT |
                                  CERT_TRUST_IS_PARTIAL_CHAIN;

constexpr char kMessageDigestAttribute[] = "1.2.840.113549.1.9.4";

// With signed attributes the signature covers them, and they name the content's hash in the
// message digest attribute; that hash is compared here too, since not every crypt32 does it.
bool signedAttributesMatch(const CMSG_SIGNER_INFO& info, Hash hash, ByteView data) {
  // Without signed attributes the signature covers the content directly, so there is no separate
  // hash to compare.
  if (info.AuthAttrs.cAttr == 0) return true;
  for (DWORD i = 0; i < info.AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = info.AuthAttrs.rgAttr[i];
    // An attribute with no value or with several is passed over, so if no other one fits, the
    // check ends in false.
    if (std::strcmp(attribute.pszObjId, kMessageDigestAttribute) != 0 || attribute.cValue != 1) continue;
    const std::optional<Bytes> octets =
        decoded(X509_OCTET_STRING, attribute.rgValue[0].pbData, attribute.rgValue[0].cbData);
    const std::optional<Bytes> expected = digest(hash, data);
    if (!octets || octets->size() < sizeof(CRYPT_DATA_BLOB) || !expected) return false;
    CRYPT_DATA_BLOB value;
    std::memcpy(&value, octets->data(), sizeof value);
    return Bytes(value.pbData, value.pbData + value.cbData) == *expected;
  }
  return false;  // signed attributes without the content's hash
}

// What the signer's signature covers: the DER of the signed attributes (a SET), else the content.
std::optional<Bytes> signedPart(const CMSG_SIGNER_INFO& info, ByteView data) {
  if (info.AuthAttrs.cAttr == 0) return Bytes(data.data, data.data + data.size);
  // In the message these attributes carry a context tag in place of the SET tag, but the signature
  // is made over the SET form, so they are encoded again instead of being copied from the message.
  return sizedBytes([&](BYTE* out, DWORD* size) {
    return CryptEncodeObject(X509_ASN_ENCODING, PKCS_ATTRIBUTES, &info.AuthAttrs, out, size) != 0;
  });
}

// crypt32 verifies the signer with CNG; where it cannot (ECDSA under some crypt32, RSA-PSS under
// Wine), the signature is checked here over what it covers.
bool cmsSignatureVerifies(void* message, const CMSG_SIGNER_INFO& info, Hash hash,
                          const std::string& algorithm, const WindowsCertificate& signer,
                          ByteView data) {
  // Supplies the content of the detached message as its final piece, so the message must be
  // freshly opened and can serve for one verification only.
  if (!CryptMsgUpdate(message, data.data, static_cast<DWORD>(data.size), TRUE)) return false;
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.dwSignerIndex = 0;
  // Makes crypt32 use the key of the given certificate, not one that the message brings along.
  parameters.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  parameters.pvSigner = const_cast<CERT_CONTEXT*>(signer.context());
  // Success settles the matter, while a failure may only mean that crypt32 cannot handle the
  // algorithm, so it leads on to the checks below.
  if (algorithm != "RSA-PSS" && CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &parameters)) {
    return true;
  }
  const std::optional<Bytes> covered = signedPart(info, data);
  const ByteView value(info.EncryptedHash.pbData, info.EncryptedHash.cbData);
  if (!covered) return false;
  if (algorithm == "RSA-PSS") return signer.verifyPss(hash, *covered, value);
  // For RSA PKCS#1 v1.5 there is no second check, so crypt32's refusal is final.
  return algorithm == "ECDSA" && signer.facts().keyKind == KeyKind::Ec &&
         signer.verifyEcdsa(hash, EcdsaForm::Der, *covered, value);
}

class WindowsAnchors final : public AnchorSet {
 public:
  WindowsAnchors() : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
    if (!store_) throw std::bad_alloc();
  }
  HCERTSTORE store() const { return store_.get(); }

 private:
  // The store takes the certificate without looking for an equal one, so an anchor may be in it
  // more than once; chainToAnchors skips the repeats.
  void indexed(const Certificate& anchor) override {
    const auto& own = static_cast<const WindowsCertificate&>(anchor);
    if (!CertAddCertificateContextToStore(store_.get(), own.context(), CERT_STORE_ADD_ALWAYS, nullptr)) {
      throw std::bad_alloc();
    }
  }

  Store store_;
};

struct EngineFreer {
  void operator()(void* engine) const { CertFreeCertificateChainEngine(engine); }
};
using Engine = std::unique_ptr<void, EngineFreer>;

// Never a URL: neither the issuer a certificate names in its AIA nor anything from the cache of
// earlier retrievals.
constexpr DWORD kNoRetrieval = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;

// A chain engine of its own, whose only root is the given store's: no system root store, no
// other system stores where the engine allows restricting them, no URL retrieval.
Engine exclusiveEngine(HCERTSTORE root, HCERTSTORE nothing) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.hRestrictedTrust = nothing;
  config.hRestrictedOther = nothing;
  config.dwFlags = kNoRetrieval;
  config.dwUrlRetrievalTimeout = 1;
  config.hExclusiveRoot = root;
  // Lets an anchor that is not self-signed, such as an intermediate authority, serve as the root.
  config.dwExclusiveFlags = CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG;
  // Windows 8 and later know the whole structure, Windows 7 and Wine the part up to the
  // exclusive stores; an engine without the exclusive root is never made.
  for (DWORD size : {static_cast<DWORD>(sizeof config),
                     static_cast<DWORD>(offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags))}) {
    // The size tells crypt32 how much of the structure to read. With the shorter one the flag
    // above is not seen, but the exclusive root still is.
    config.cbSize = size;
    HCERTCHAINENGINE engine = nullptr;
    if (CertCreateCertificateChainEngine(&config, &engine) && engine) return Engine(engine);
  }
  return nullptr;
}

// Compares the complete encodings, since certificates with equal names and keys can still differ.
bool sameCertificate(const CERT_CONTEXT* one, const CERT_CONTEXT* other) {
  return one->cbCertEncoded == other->cbCertEncoded &&
         std::memcmp(one->pbCertEncoded, other->pbCertEncoded, one->cbCertEncoded) == 0;
}

// The temporary certificate takes ownership of a context, so it gets a reference of its own and
// the chain keeps its one. The facts are copied into the result before the temporary is destroyed.
CertificateFacts factsOf(const CERT_CONTEXT* context) {
  return WindowsCertificate(CertificateContext(CertDuplicateCertificateContext(context)),
                            ByteView(context->pbCertEncoded, context->cbCertEncoded))
      .facts();
}

// The chain from the certificate to this one anchor, with nothing else to build it from.
ChainOutcome chainThrough(const WindowsCertificate& certificate, const CERT_CONTEXT* anchor) {
  ChainOutcome outcome;
  Store single(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  Store nothing(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!single || !nothing ||
      !CertAddCertificateContextToStore(single.get(), anchor, CERT_STORE_ADD_ALWAYS, nullptr)) {
    throw std::bad_alloc();
  }
  const Engine engine = exclusiveEngine(single.get(), nothing.get());
  // Left at zero, the parameters ask for no particular key usage.
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!engine ||
      !CertGetCertificateChain(engine.get(), certificate.context(), nullptr, single.get(), &parameters,
                               kNoRetrieval | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE, nullptr, &built) ||
      !built) {
    outcome.detail = "the chain could not be built";
    return outcome;
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> chain(built);
  if (chain->cChain == 0) {
    outcome.detail = "the chain could not be built";
    return outcome;
  }
  // Every element up to the anchor must be sound.
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
    // What remains are faults outside the accepted set, such as a bad signature, whose status
    // 00000008 on the first issuer reads "certificate 1 of the chain fails (trust status
    // 0x00000008)".
    const DWORD errors = element->TrustStatus.dwErrorStatus & ~kAcceptedErrors;
    if (errors != 0) {
      char status[16];
      std::snprintf(status, sizeof status, "%08lX", static_cast<unsigned long>(errors));
      outcome.detail = "certificate " + std::to_string(i) + " of the chain fails (trust status 0x" +
                       status + ")";
      return outcome;
    }
    // Element 0 is the certificate itself and no issuer. This comes before the comparison so that
    // the anchor is listed as the last issuer.
    if (i > 0) outcome.issuers.push_back(factsOf(element->pCertContext));
    // Trust hangs on meeting this exact anchor, because the accepted errors include an untrusted
    // root and a partial chain. Elements beyond it are not looked at.
    if (sameCertificate(element->pCertContext, anchor)) {
      outcome.trusted = true;
      return outcome;
    }
  }
  // The issuers gathered on the way lead to no anchor, so they are not reported.
  outcome.issuers.clear();
  outcome.detail = "unable to get local issuer certificate: no trust anchor in the chain";
  return outcome;
}

}  // namespace

bool hashAvailable(Hash hash) { return algorithmOf(hash) != nullptr; }

std::unique_ptr<Certificate> parseCertificate(ByteView der) {
  // Exactly one certificate: crypt32 would take bytes after it too.
  const std::optional<DataObject> whole = soleDataObject(der);
  if (!whole || whole->tag != 0x30 || whole->size != der.size || !fitsUlong(der.size)) return nullptr;
  CertificateContext context(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data, static_cast<DWORD>(der.size)));
  // Confirms that crypt32 read the same extent, so that der() and the context describe the same
  // bytes.
  if (!context || context->cbCertEncoded != der.size) return nullptr;
  return std::make_unique<WindowsCertificate>(std::move(context), der);
}

// The outcome's kind tells how far the check came: it keeps its initial value if the message
// cannot be parsed, is Unsupported from then on, and becomes Valid or Invalid only after the
// signature has been checked. The message is opened twice, first to inspect its type and content
// and then as detached to verify it.
CmsOutcome verifyDetachedCms(const Certificate& signer, ByteView data, ByteView cms) {
  CmsOutcome outcome;
  if (!fitsUlong(cms.size) || !fitsUlong(data.size)) return outcome;
  const Message whole = openMessage(cms, 0);
  DWORD type = 0;
  if (!whole || !messageParameter(whole.get(), CMSG_TYPE_PARAM, type)) return outcome;
  outcome.kind = CmsOutcome::Unsupported;
  if (type != CMSG_SIGNED) {
    outcome.detail = "the CMS message is not SignedData";
    return outcome;
  }
  DWORD contentSize = 0;
  // A null buffer asks for the length only. Failure or a length of zero means that the message has
  // no content of its own, as a detached signature should.
  if (CryptMsgGetParam(whole.get(), CMSG_CONTENT_PARAM, 0, nullptr, &contentSize) && contentSize > 0) {
    outcome.detail = "the CMS SignedData carries content of its own instead of signing the D-file";
    return outcome;
  }
  const Message detached = openMessage(cms, CMSG_DETACHED_FLAG);
  DWORD signers = 0;
  // Exactly one signer is required because the code after this reads and verifies index 0 alone;
  // others would go unnoticed.
  if (!detached || !messageParameter(detached.get(), CMSG_SIGNER_COUNT_PARAM, signers) || signers != 1) {
    outcome.detail = "the CMS SignedData does not have exactly one signer";
    return outcome;
  }
  const std::optional<Bytes> signerInfo = sizedBytes([&](BYTE* out, DWORD* size) {
    return CryptMsgGetParam(detached.get(), CMSG_SIGNER_INFO_PARAM, 0, out, size) != 0;
  });
  // Points into signerInfo, as do the pointers inside the structure, so that buffer has to live
  // until the verification is done.
  const auto* info = signerInfo && signerInfo->size() >= sizeof(CMSG_SIGNER_INFO)
                         ? reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo->data())
                         : nullptr;
  if (info) {
    outcome.hash = hashOfOid(info->HashAlgorithm.pszObjId);
    outcome.algorithm = algorithmOfOid(info->HashEncryptionAlgorithm.pszObjId);
  }
  if (!info || !outcome.hash || outcome.algorithm.empty() || !hashAvailable(*outcome.hash)) {
    outcome.detail = "the CMS signer uses an algorithm this check does not cover here";
    return outcome;
  }
  // Both parts are needed: a good signature over the attributes says nothing about the data unless
  // their digest matches it, and a matching digest proves nothing unless it is signed.
  const bool valid = signedAttributesMatch(*info, *outcome.hash, data) &&
                     cmsSignatureVerifies(detached.get(), *info, *outcome.hash, outcome.algorithm,
                                          static_cast<const WindowsCertificate&>(signer), data);
  outcome.kind = valid ? CmsOutcome::Valid : CmsOutcome::Invalid;
  if (!valid) {
    outcome.detail = "the CMS signature does not verify over the D-file with the card's certificate";
  }
  return outcome;
}

std::unique_ptr<AnchorSet> newAnchorSet() { return std::make_unique<WindowsAnchors>(); }

// Returns the first trusted chain. Otherwise the detail is that of the last anchor tried, or the
// text set at the start if no anchor bears the issuer's name. A matching name only selects
// candidates; chainThrough decides.
ChainOutcome chainToAnchors(const Certificate& certificate, const AnchorSet& anchors) {
  const auto& own = static_cast<const WindowsCertificate&>(certificate);
  ChainOutcome outcome;
  outcome.detail = "unable to get local issuer certificate: no trust anchor issued the certificate";
  // Each anchor named as the issuer is tried alone, so that the chain ends at it.
  CERT_NAME_BLOB issuer = own.context()->pCertInfo->Issuer;
  HCERTSTORE store = static_cast<const WindowsAnchors&>(anchors).store();
  std::vector<CertificateContext> tried;  // an anchor given twice costs one chain
  const CERT_CONTEXT* candidate = nullptr;
  // Each call frees the candidate passed in, so the loop has nothing to free when it runs to its
  // end or continues.
  while ((candidate = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                 &issuer, candidate)) != nullptr) {
    const auto same = [&](const CertificateContext& earlier) { return sameCertificate(earlier.get(), candidate); };
    if (std::any_of(tried.begin(), tried.end(), same)) continue;
    // Holds a reference of its own, because the next search frees the candidate while later
    // comparisons still need it.
    tried.emplace_back(CertDuplicateCertificateContext(candidate));
    ChainOutcome through = chainThrough(own, candidate);
    if (through.trusted) {
      // Leaving early skips the search call that would have freed the candidate.
      CertFreeCertificateContext(candidate);
      return through;
    }
    outcome.detail = std::move(through.detail);
  }
  return outcome;
}

// Text that crypt32 does not accept as base64, or that is too long for a 32-bit length, gives
// nullopt. The format flag stands for plain base64 without header lines.
std::optional<Bytes> decodeBase64(const std::string& text) {
  if (!fitsUlong(text.size())) return std::nullopt;
  return sizedBytes([&](BYTE* out, DWORD* size) {
    return CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out,
                                size, nullptr, nullptr) != 0;
  });
}

}  // namespace ekverify

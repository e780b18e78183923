// SPDX-License-Identifier: Apache-2.0
// The cryptography of Linux: OpenSSL 3.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <cstring>

#include "Crypto.h"

namespace ekverify {
namespace {

// Owners of OpenSSL objects, each freed by its own function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using OwnedX509 = Owned<X509, X509_free>;
using OwnedBio = Owned<BIO, BIO_free_all>;
using OwnedMdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using OwnedCms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using OwnedStoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using OwnedEcdsaSig = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using OwnedBignum = Owned<BIGNUM, BN_free>;
using OwnedAsn1Time = Owned<ASN1_TIME, ASN1_TIME_free>;

// Drops one reference per certificate as well as the stack itself, so whatever is pushed onto an
// OwnedX509Stack must bring a reference of its own.
void freeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using OwnedX509Stack = Owned<STACK_OF(X509), freeX509Stack>;

// OpenSSL keeps the reasons of failed calls in a per-thread queue; a verdict never needs them.
struct ErrorQueueCleaner {
  // Declared first in the functions that use it, so it is destroyed last and also clears errors
  // raised while the other objects are freed.
  ~ErrorQueueCleaner() { ERR_clear_error(); }
};

// Several OpenSSL calls here take their length as int, so sizes are tested before the casts; a
// larger one could turn negative or be cut short.
bool fitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

const EVP_MD* digestOf(Hash hash) {
  switch (hash) {
    case Hash::Sha1: return EVP_sha1();
    case Hash::Sha224: return EVP_sha224();
    case Hash::Sha256: return EVP_sha256();
    case Hash::Sha384: return EVP_sha384();
    case Hash::Sha512: return EVP_sha512();
  }
  return nullptr;
}

std::optional<Hash> hashOfNid(int nid) {
  switch (nid) {
    case NID_sha1: return Hash::Sha1;
    case NID_sha224: return Hash::Sha224;
    case NID_sha256: return Hash::Sha256;
    case NID_sha384: return Hash::Sha384;
    case NID_sha512: return Hash::Sha512;
    default: return std::nullopt;
  }
}

std::string nameText(const X509_NAME* name) {
  OwnedBio bio(BIO_new(BIO_s_mem()));
  if (!bio) throw std::bad_alloc();
  // RFC 2253 order and escaping, with ", " between the parts and UTF-8 left as it is.
  const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) |
                              XN_FLAG_SEP_CPLUS_SPC;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return "";
  // text will point into the BIO's own buffer, so the characters are copied before bio is freed on
  // return.
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Days and seconds come back with the same sign, so one sum also serves for dates before 1970: an
// hour before the epoch is 0 days and -3600 seconds. A time that cannot be read gives 0.
int64_t secondsSinceEpoch(const ASN1_TIME* time) {
  OwnedAsn1Time epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0;
  int seconds = 0;
  if (!epoch || !time || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) return 0;
  return int64_t{days} * 86400 + seconds;
}

std::string keyNameOf(EVP_PKEY* key, KeyKind kind, int32_t bits) {
  switch (kind) {
    case KeyKind::Rsa: return "RSA";
    case KeyKind::RsaPss: return "RSA-PSS";
    case KeyKind::Ec: return "EC P-" + std::to_string(bits);
    case KeyKind::Other: break;
  }
  const char* name = EVP_PKEY_get0_type_name(key);
  // Reached for kinds this check does not cover; the group name then tells which curve it is, as
  // in "EC secp256k1".
  char group[80] = "";
  size_t groupLength = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength) == 1) {
    return std::string(name ? name : "unknown") + " " + group;
  }
  return name ? name : "unknown";
}

// The curves whose hash follows from their size; any other curve is Other.
bool isSupportedCurve(EVP_PKEY* key) {
  char group[80] = "";
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  const int nid = OBJ_sn2nid(group);
  return nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 || nid == NID_secp521r1;
}

// Serves the signer and the issuers of a chain alike. The result holds copies and outlives x509,
// while the pointers from the get0 calls still belong to x509 and are not freed.
CertificateFacts factsOf(X509* x509) {
  CertificateFacts facts;
  EVP_PKEY* key = X509_get0_pubkey(x509);
  if (key) {
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA) facts.keyKind = KeyKind::Rsa;
    if (type == EVP_PKEY_RSA_PSS) facts.keyKind = KeyKind::RsaPss;
    if (type == EVP_PKEY_EC && isSupportedCurve(key)) facts.keyKind = KeyKind::Ec;
    // Set apart from keyKind, which is Other for an unsupported curve, so that signerRefusal can
    // still recognise a curve that is too small.
    facts.ellipticCurve = type == EVP_PKEY_EC;
    facts.keyBits = EVP_PKEY_get_bits(key);
    facts.keyName = keyNameOf(key, facts.keyKind, facts.keyBits);
  } else {
    facts.keyName = "unknown";
  }
  int digestNid = NID_undef;
  if (X509_get_signature_info(x509, &digestNid, nullptr, nullptr, nullptr) == 1) {
    facts.certificateHash = hashOfNid(digestNid);
  }
  facts.subject = nameText(X509_get_subject_name(x509));
  facts.issuer = nameText(X509_get_issuer_name(x509));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
  if (serial) {
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    facts.serial.assign(bytes, bytes + ASN1_STRING_length(serial));
  }
  facts.notBefore = secondsSinceEpoch(X509_get0_notBefore(x509));
  facts.notAfter = secondsSinceEpoch(X509_get0_notAfter(x509));
  const uint32_t extensions = X509_get_extension_flags(x509);
  facts.certificationAuthority = (extensions & EXFLAG_BCONS) && (extensions & EXFLAG_CA);
  // Without the extension X509_get_key_usage returns all bits set, so the flag is tested first.
  // The low byte has digitalSignature as 0x80, matching KeyUsage; the mask drops decipherOnly,
  // which lies above it.
  if (extensions & EXFLAG_KUSAGE) facts.keyUsage = X509_get_key_usage(x509) & 0xFF;
  return facts;
}

OwnedX509 x509Of(ByteView der) {
  if (der.empty() || !fitsInt(der.size)) return nullptr;
  const unsigned char* cursor = der.data;
  // d2i_X509 moves cursor past what it read and tolerates bytes after it; comparing cursor with
  // the end turns such input into a failure.
  OwnedX509 x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size)));
  if (!x509 || cursor != der.data + der.size) return nullptr;
  return x509;
}

// Holds one parsed certificate, a copy of its bytes and the facts read from it once. Functions in
// this file cast Certificate references down to this class without a check, so objects of another
// implementation must not be passed to them.
class OpenSslCertificate final : public Certificate {
 public:
  // x509 must not be null. The bytes are copied because a ByteView owns nothing, and der() hands
  // out views that must last as long as the certificate.
  OpenSslCertificate(OwnedX509 x509, ByteView der)
      : x509_(std::move(x509)), der_(der.data, der.data + der.size), facts_(factsOf(x509_.get())) {}

  const CertificateFacts& facts() const override { return facts_; }
  ByteView der() const override { return der_; }
  X509* x509() const { return x509_.get(); }

  bool verifyPkcs1(Hash hash, ByteView data, ByteView signature) const override {
    return verify(hash, data, signature, [](EVP_PKEY_CTX* context) {
      return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0;
    });
  }

  // For SHA-256 a salt of 32 bytes is tried before the length is recovered from the signature.
  // Each attempt runs in a fresh context, since verify creates its own.
  bool verifyPss(Hash hash, ByteView data, ByteView signature) const override {
    for (int salt : {static_cast<int>(hashLength(hash)), RSA_PSS_SALTLEN_AUTO}) {
      const bool valid = verify(hash, data, signature, [&](EVP_PKEY_CTX* context) {
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(context, digestOf(hash)) > 0 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(context, salt) > 0;
      });
      if (valid) return true;
    }
    return false;
  }

  bool verifyEcdsa(Hash hash, EcdsaForm form, ByteView data, ByteView signature) const override {
    if (form == EcdsaForm::Der) return verify(hash, data, signature, nullptr);
    const std::optional<Bytes> der = rawToDer(signature);
    return der && verify(hash, data, *der, nullptr);
  }

 private:
  // Shared core of the verify methods: setup adjusts the key context between initialisation and
  // the one-shot check. A step that fails counts as not verified, while a context that cannot be
  // allocated throws.
  template <typename Setup>
  bool verify(Hash hash, ByteView data, ByteView signature, Setup setup) const {
    ErrorQueueCleaner cleaner;
    if (!fitsInt(data.size) || !fitsInt(signature.size)) return false;
    OwnedMdCtx context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!context) throw std::bad_alloc();
    if (EVP_DigestVerifyInit(context.get(), &keyContext, digestOf(hash), nullptr,
                             X509_get0_pubkey(x509_.get())) != 1) {
      return false;
    }
    // With nullptr as Setup, the ECDSA case, this block is dropped at compile time; nullptr could
    // not be called.
    if constexpr (!std::is_same_v<Setup, std::nullptr_t>) {
      if (!setup(keyContext)) return false;
    }
    // The result is 0 for a mismatch and may be negative for an error, so it must be compared with
    // 1.
    return EVP_DigestVerify(context.get(), signature.data, signature.size, data.data, data.size) == 1;
  }

  // r || s as the DER ECDSA-Sig-Value OpenSSL verifies.
  static std::optional<Bytes> rawToDer(ByteView raw) {
    if (raw.size == 0 || raw.size % 2 != 0 || !fitsInt(raw.size)) return std::nullopt;
    const int half = static_cast<int>(raw.size / 2);
    // The halves are read as big-endian numbers because DER wants minimal signed integers. For
    // P-256, 64 raw bytes become at most 72, with a zero byte before a half whose top bit is set.
    OwnedBignum r(BN_bin2bn(raw.data, half, nullptr));
    OwnedBignum s(BN_bin2bn(raw.data + half, half, nullptr));
    OwnedEcdsaSig value(ECDSA_SIG_new());
    if (!r || !s || !value) throw std::bad_alloc();
    if (ECDSA_SIG_set0(value.get(), r.get(), s.get()) != 1) return std::nullopt;
    // ECDSA_SIG_set0 has taken over both numbers; without the releases they would be freed twice.
    r.release();
    s.release();
    // This call measures, the later one writes. Writing moves cursor, so it has to be a pointer
    // separate from the vector's own.
    const int length = i2d_ECDSA_SIG(value.get(), nullptr);
    if (length <= 0) return std::nullopt;
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_ECDSA_SIG(value.get(), &cursor);
    return der;
  }

  // Must stay declared before facts_: members are initialised in this order, and factsOf reads
  // x509_.
  OwnedX509 x509_;
  Bytes der_;
  CertificateFacts facts_;
};

// Keeps the anchors also as an X509 stack, the form chainToAnchors hands to OpenSSL. Stack and
// base class share the same X509 objects by reference count.
class OpenSslAnchors final : public AnchorSet {
 public:
  OpenSslAnchors() : stack_(sk_X509_new_null()) {
    if (!stack_) throw std::bad_alloc();
  }
  STACK_OF(X509) * stack() const { return stack_.get(); }

 private:
  void indexed(const Certificate& anchor) override {
    X509* x509 = static_cast<const OpenSslCertificate&>(anchor).x509();
    // The stack frees its entries on its own, so it needs a reference besides the one the
    // Certificate holds. If the push fails, that reference is given back.
    if (X509_up_ref(x509) != 1) throw std::bad_alloc();
    if (sk_X509_push(stack_.get(), x509) <= 0) {
      X509_free(x509);
      throw std::bad_alloc();
    }
  }

  OwnedX509Stack stack_;
};

// A SignerInfo may name the bare key algorithm, such as rsaEncryption, or one combined with a
// hash, so both map to one name. An empty result makes verifyDetachedCms answer Unsupported.
std::string algorithmOfSignerInfo(const X509_ALGOR* signatureAlgorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, signatureAlgorithm);
  const int nid = OBJ_obj2nid(object);
  if (nid == NID_rsaEncryption || nid == NID_sha1WithRSAEncryption ||
      nid == NID_sha224WithRSAEncryption || nid == NID_sha256WithRSAEncryption ||
      nid == NID_sha384WithRSAEncryption || nid == NID_sha512WithRSAEncryption) {
    return "RSA PKCS#1 v1.5";
  }
  if (nid == NID_rsassaPss) return "RSA-PSS";
  if (nid == NID_X9_62_id_ecPublicKey || nid == NID_ecdsa_with_SHA1 ||
      nid == NID_ecdsa_with_SHA224 || nid == NID_ecdsa_with_SHA256 ||
      nid == NID_ecdsa_with_SHA384 || nid == NID_ecdsa_with_SHA512) {
    return "ECDSA";
  }
  return "";
}

}  // namespace

// With this, rsaHashes offers all five hashes and untriedHashes adds nothing to the reason.
bool hashAvailable(Hash) { return true; }

std::unique_ptr<Certificate> parseCertificate(ByteView der) {
  ErrorQueueCleaner cleaner;
  OwnedX509 x509 = x509Of(der);
  if (!x509) return nullptr;
  return std::make_unique<OpenSslCertificate>(std::move(x509), der);
}

CmsOutcome verifyDetachedCms(const Certificate& signer, ByteView data, ByteView cms) {
  ErrorQueueCleaner cleaner;
  CmsOutcome outcome;
  if (!fitsInt(cms.size) || !fitsInt(data.size)) return outcome;
  const unsigned char* cursor = cms.data;
  OwnedCms message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(cms.size)));
  // Input that does not parse, or has bytes after the message, stays NotCms, so checkSignature
  // goes on to the wrapped form.
  if (!message || cursor != cms.data + cms.size) return outcome;
  // From here on it is a CMS message: the early returns below keep this kind and add a reason.
  outcome.kind = CmsOutcome::Unsupported;
  if (OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_signed) {
    outcome.detail = "the CMS message is not SignedData";
    return outcome;
  }
  if (CMS_is_detached(message.get()) != 1) {
    outcome.detail = "the CMS SignedData carries content of its own instead of signing the D-file";
    return outcome;
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.get());
  if (sk_CMS_SignerInfo_num(signers) != 1) {
    outcome.detail = "the CMS SignedData has " + std::to_string(sk_CMS_SignerInfo_num(signers)) +
                     " signers instead of one";
    return outcome;
  }
  X509_ALGOR* digestAlgorithm = nullptr;
  X509_ALGOR* signatureAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digestAlgorithm,
                           &signatureAlgorithm);
  const ASN1_OBJECT* digestObject = nullptr;
  X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
  outcome.hash = hashOfNid(OBJ_obj2nid(digestObject));
  outcome.algorithm = algorithmOfSignerInfo(signatureAlgorithm);
  // Both must be known before verifying, because checkSignature dereferences the hash of a Valid
  // outcome.
  if (!outcome.hash || outcome.algorithm.empty()) {
    outcome.detail = "the CMS signer uses an algorithm this check does not cover";
    return outcome;
  }

  // Only the card's certificate may be the signer: certificates inside the message are ignored,
  // and the chain is checked on its own.
  const auto& own = static_cast<const OpenSslCertificate&>(signer);
  OwnedX509Stack certificates(sk_X509_new_null());
  if (!certificates || X509_up_ref(own.x509()) != 1) throw std::bad_alloc();
  if (sk_X509_push(certificates.get(), own.x509()) <= 0) {
    X509_free(own.x509());
    throw std::bad_alloc();
  }
  // BIO_new_mem_buf refuses a null pointer, which an empty view may hold, so empty data goes in as
  // a non-null pointer with length 0.
  OwnedBio content(BIO_new_mem_buf(data.size ? data.data : reinterpret_cast<const uint8_t*>(""),
                                   static_cast<int>(data.size)));
  if (!content) throw std::bad_alloc();
  // CMS_BINARY keeps line endings as they are, CMS_NOINTERN leaves the message's certificates out
  // of the signer search, CMS_NO_SIGNER_CERT_VERIFY skips the chain and so permits the null store,
  // and CMS_NOCRL ignores CRLs in the message.
  const unsigned flags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOCRL;
  if (CMS_verify(message.get(), certificates.get(), nullptr, content.get(), nullptr, flags) == 1) {
    outcome.kind = CmsOutcome::Valid;
  } else {
    outcome.kind = CmsOutcome::Invalid;
    outcome.detail = "the CMS signature does not verify over the D-file with the card's certificate";
  }
  return outcome;
}

std::unique_ptr<AnchorSet> newAnchorSet() { return std::make_unique<OpenSslAnchors>(); }

ChainOutcome chainToAnchors(const Certificate& certificate, const AnchorSet& anchors) {
  ErrorQueueCleaner cleaner;
  OwnedStoreCtx context(X509_STORE_CTX_new());
  if (!context) throw std::bad_alloc();
  const auto& own = static_cast<const OpenSslCertificate&>(certificate);
  // No store: the anchors, parsed when they were added, are the only certificates the chain
  // may use, and nothing is looked up anywhere else.
  if (X509_STORE_CTX_init(context.get(), nullptr, own.x509(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  // The context borrows the stack and does not free it, so anchors must live until the check is
  // done.
  X509_STORE_CTX_set0_trusted_stack(context.get(), static_cast<const OpenSslAnchors&>(anchors).stack());
  // The first anchor reached ends the chain, also an intermediate; dates are reported, not held
  // against it.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  ChainOutcome outcome;
  outcome.trusted = X509_verify_cert(context.get()) == 1;
  if (!outcome.trusted) {
    outcome.detail = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return outcome;
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  // Entry 0 is the certificate itself, so the issuers start at 1. The chain belongs to context,
  // but factsOf copies what it reads.
  for (int i = 1; i < sk_X509_num(chain); ++i) outcome.issuers.push_back(factsOf(sk_X509_value(chain, i)));
  return outcome;
}

std::optional<Bytes> decodeBase64(const std::string& text) {
  ErrorQueueCleaner cleaner;
  if (!fitsInt(text.size())) return std::nullopt;
  Owned<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free> context(EVP_ENCODE_CTX_new());
  if (!context) throw std::bad_alloc();
  // Four characters give three bytes, and the extra 3 cover a remainder the division drops: 10
  // characters reserve 2 * 3 + 3 = 9 bytes.
  Bytes bytes(text.size() / 4 * 3 + 3);
  int length = 0;
  int last = 0;
  EVP_DecodeInit(context.get());
  // EVP_DecodeUpdate returns 0 at the end of the data and 1 when more may follow, so a negative
  // value is its error; EVP_DecodeFinal fails on an incomplete group of four.
  if (EVP_DecodeUpdate(context.get(), bytes.data(), &length,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), bytes.data() + length, &last) != 1) {
    return std::nullopt;
  }
  // Cuts the buffer to what was written: "QUJDRA==" reserves 9 bytes and keeps 4.
  bytes.resize(static_cast<size_t>(length + last));
  return bytes;
}

}  // namespace ekverify

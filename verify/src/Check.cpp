// SPDX-License-Identifier: Apache-2.0
#include "Check.h"

#include <cstdio>

#include "Tlv.h"

namespace ekverify {
namespace {

// Judges one triple of signed data, signature and certificate, with the verdict gathered in one
// TripleCheck. checkTriple parses the certificate, records its facts, weaknesses and period, and
// turns away unfit signers before a signature is tried. checkSignature then tries the bare value,
// a CMS message and a value wrapped in one data object, in that order, and accept records the
// first match. The chain to the anchors is judged apart from the signature, and its issuers can
// change the period only once it is trusted.
constexpr int32_t kStrongRsaBits = 2048;
// Smaller keys are refused: a signature under them proves nothing.
constexpr int32_t kSmallestRsaBits = 1024;
// Compared when the ellipticCurve flag is set, whatever the key kind: a 192-bit curve is refused
// as too small, while a 224-bit one passes here and is then reported as unsupported by
// checkSignature.
constexpr int32_t kSmallestEcBits = 224;
constexpr Hash kAllHashes[] = {Hash::Sha256, Hash::Sha384, Hash::Sha512, Hash::Sha224, Hash::Sha1};

// The hashes an RSA signature may use, as far as the platform has them.
std::vector<Hash> rsaHashes() {
  std::vector<Hash> hashes;
  for (Hash hash : kAllHashes) {
    if (hashAvailable(hash)) hashes.push_back(hash);
  }
  return hashes;
}

// What the platform could not try, for the reason given with a failed signature.
std::string untriedHashes() {
  // Stays empty when no hash is missing, so the caller can append the result without a test.
  std::string names;
  for (Hash hash : kAllHashes) {
    if (!hashAvailable(hash)) names += std::string(names.empty() ? "" : ", ") + hashName(hash);
  }
  return names.empty() ? "" : " (" + names + " cannot be tried with this platform's cryptography)";
}

struct Match {
  std::string algorithm;
  Hash hash;
  std::string encoding;
};

// What the forms tried on one byte string found.
struct Attempt {
  std::optional<Match> match;
  bool shapeFits = false;  // some form for this key had the right shape, but did not verify
};

// Rounds up to whole bytes: 2048 bits give 256, and the 521 bits of P-521 give (521 + 7) / 8 = 66,
// so its raw r||s takes 132.
size_t bytesOfBits(int32_t bits) { return static_cast<size_t>(bits + 7) / 8; }

// The first `length` bytes when the rest is file padding (a card's file may be larger than what
// it holds); a signature is never cut short.
std::optional<ByteView> paddedPrefix(ByteView bytes, size_t length) {
  // The length test comes first because the subtraction after it would wrap for shorter input.
  // With 300 bytes and a length of 256, the last 44 must be padding, or there is no result.
  if (bytes.size < length || !isPadding(bytes.sub(length, bytes.size - length))) return std::nullopt;
  return bytes.sub(0, length);
}

// A bare RSA value names neither its hash nor its padding scheme, so the combinations are tried
// until one verifies. PKCS#1 v1.5 is left out for id-RSASSA-PSS keys, which are bound to PSS.
Attempt tryRsa(const Certificate& certificate, ByteView data, ByteView whole,
               const std::string& encoding) {
  Attempt attempt;
  // An RSA signature is exactly as long as the modulus.
  const std::optional<ByteView> value = paddedPrefix(whole, bytesOfBits(certificate.facts().keyBits));
  if (!value) return attempt;
  const ByteView signature = *value;
  attempt.shapeFits = true;
  const std::vector<Hash> hashes = rsaHashes();
  if (certificate.facts().keyKind == KeyKind::Rsa) {
    for (Hash hash : hashes) {
      if (certificate.verifyPkcs1(hash, data, signature)) {
        attempt.match = Match{"RSA PKCS#1 v1.5", hash, encoding};
        return attempt;
      }
    }
  }
  for (Hash hash : hashes) {
    if (certificate.verifyPss(hash, data, signature)) {
      attempt.match = Match{"RSA-PSS", hash, encoding};
      return attempt;
    }
  }
  return attempt;
}

// The hash of the curve's size first, then the one the certificate was signed with.
std::vector<Hash> ecdsaHashes(const CertificateFacts& facts) {
  const Hash bySize = facts.keyBits <= 256 ? Hash::Sha256 : facts.keyBits <= 384 ? Hash::Sha384
                                                                                 : Hash::Sha512;
  std::vector<Hash> hashes{bySize};
  // Skips a hash equal to the first, which would repeat the same verification. A P-256 key in a
  // certificate signed with SHA-384 yields SHA-256, then SHA-384.
  if (facts.certificateHash && *facts.certificateHash != bySize &&
      hashAvailable(*facts.certificateHash)) {
    hashes.push_back(*facts.certificateHash);
  }
  return hashes;
}

Attempt tryEcdsa(const Certificate& certificate, ByteView data, ByteView whole,
                 const std::string& wrapping) {
  Attempt attempt;
  // The two forms do not exclude each other: a raw value that happens to begin with 0x30 may also
  // read as a SEQUENCE, so both views are kept and tried for each hash. For P-256 the raw form is
  // 64 bytes.
  const std::optional<ByteView> raw = paddedPrefix(whole, 2 * bytesOfBits(certificate.facts().keyBits));
  const std::optional<DataObject> sequence = soleDataObject(whole);
  std::optional<ByteView> der;
  if (sequence && sequence->tag == 0x30) der = whole.sub(0, sequence->size);
  attempt.shapeFits = raw || der;
  for (Hash hash : ecdsaHashes(certificate.facts())) {
    if (raw && certificate.verifyEcdsa(hash, EcdsaForm::Raw, data, *raw)) {
      attempt.match = Match{"ECDSA", hash, wrapping.empty() ? "r||s" : wrapping + " r||s"};
      return attempt;
    }
    if (der && certificate.verifyEcdsa(hash, EcdsaForm::Der, data, *der)) {
      attempt.match = Match{"ECDSA", hash, wrapping.empty() ? "DER" : wrapping + " DER"};
      return attempt;
    }
  }
  return attempt;
}

// The signature value itself, with wrapping naming the data object around it ("" for none).
Attempt tryPlain(const Certificate& certificate, ByteView data, ByteView signature,
                 const std::string& wrapping) {
  // KeyKind::Other must not get here, since whatever is not Ec goes to the RSA forms;
  // checkSignature returns early for it.
  if (certificate.facts().keyKind == KeyKind::Ec) {
    return tryEcdsa(certificate, data, signature, wrapping);
  }
  return tryRsa(certificate, data, signature, wrapping.empty() ? "plain" : wrapping);
}

std::string tagText(const DataObject& object) {
  char text[16];
  const int digits = static_cast<int>(object.tagSize * 2);
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(object.tag));
  return text;
}

bool isRsa(const CertificateFacts& facts) {
  return facts.keyKind == KeyKind::Rsa || facts.keyKind == KeyKind::RsaPss;
}

// Both bounds are inclusive: a certificate is still current in the very second of notAfter.
int32_t periodAt(const CertificateFacts& facts, int64_t now) {
  if (now < facts.notBefore) return EKV_PERIOD_NOT_YET_VALID;
  if (now > facts.notAfter) return EKV_PERIOD_EXPIRED;
  return EKV_PERIOD_CURRENT;
}

// These bits are reported beside the verdict and do not fail it. A 1024-bit RSA key passes
// signerRefusal but is flagged here; an unknown certificate hash compares unequal to SHA-1 and
// sets nothing.
int32_t keyWeakness(const CertificateFacts& facts) {
  int32_t weak = 0;
  if (isRsa(facts) && facts.keyBits < kStrongRsaBits) weak |= EKV_WEAK_SMALL_RSA_KEY;
  if (facts.certificateHash == Hash::Sha1) weak |= EKV_WEAK_SHA1_CERTIFICATE;
  return weak;
}

// Why the card's certificate may not sign registration data at all; "" when it may.
std::string signerRefusal(const CertificateFacts& facts) {
  const std::string bits = std::to_string(facts.keyBits);
  if (isRsa(facts) && facts.keyBits < kSmallestRsaBits) {
    return "the certificate's " + bits + "-bit RSA key is too small (at least " +
           std::to_string(kSmallestRsaBits) + " bits)";
  }
  if (facts.ellipticCurve && facts.keyBits > 0 && facts.keyBits < kSmallestEcBits) {
    return "the certificate's " + bits + "-bit EC key is too small (at least " +
           std::to_string(kSmallestEcBits) + " bits)";
  }
  if (facts.certificationAuthority) {
    return "the certificate is a certification authority's (basicConstraints cA), not a signer's";
  }
  // A certificate without the extension is not restricted by it; with it, either of the two bits
  // is enough. A value of 0x04, kKeyCertSign alone, is refused.
  if (facts.keyUsage && (*facts.keyUsage & (kDigitalSignature | kNonRepudiation)) == 0) {
    return "the certificate's key usage allows neither digitalSignature nor nonRepudiation";
  }
  return "";
}

// The first period of the certificates that is not the current one, the signer's first.
int32_t chainPeriod(int32_t signerPeriod, const std::vector<CertificateFacts>& issuers, int64_t now) {
  if (signerPeriod != EKV_PERIOD_CURRENT) return signerPeriod;
  for (const CertificateFacts& issuer : issuers) {
    const int32_t period = periodAt(issuer, now);
    if (period != EKV_PERIOD_CURRENT) return period;
  }
  return signerPeriod;
}

// Every certificate that issued one of the chain must say that it is a certification
// authority, an anchor too: one without basicConstraints cA issues nothing here.
ChainOutcome checkedChain(const Certificate& certificate, const AnchorSet& anchors) {
  // chainToAnchors leaves the case of a certificate that is itself an anchor to its caller, so it
  // is settled here by exact bytes. With no issuers listed, nothing is tested for cA and the
  // period stays the signer's own.
  if (anchors.contains(certificate.der())) return ChainOutcome{true, "", {}};
  ChainOutcome chain = chainToAnchors(certificate, anchors);
  for (const CertificateFacts& issuer : chain.issuers) {
    if (issuer.certificationAuthority) continue;
    chain.trusted = false;
    chain.detail = "invalid CA certificate: " + issuer.subject +
                   " is not marked as a certification authority (basicConstraints cA)";
    break;
  }
  return chain;
}

// Expects a form that has verified. The weak bits are added with |= so that those from keyWeakness
// are kept.
void accept(TripleCheck& check, const std::string& algorithm, Hash hash, const std::string& encoding) {
  check.signature = EKV_SIGNATURE_VALID;
  check.algorithm = algorithm;
  check.hash = hashName(hash);
  check.encoding = encoding;
  if (hash == Hash::Sha1) check.weak |= EKV_WEAK_SHA1_SIGNATURE;
}

std::string describeMisfit(const CertificateFacts& facts, size_t size) {
  return "the E-file's " + std::to_string(size) + " bytes are no signature form of a " +
         std::to_string(facts.keyBits) + "-bit " + facts.keyName + " key";
}

void checkSignature(TripleCheck& check, const Certificate& certificate, ByteView data,
                    ByteView signature) {
  const CertificateFacts& facts = certificate.facts();
  if (facts.keyKind == KeyKind::Other) {
    check.signature = EKV_SIGNATURE_UNSUPPORTED;
    check.signatureDetail = "the certificate's key (" + facts.keyName +
                            ") is of a kind this check cannot verify with this platform's "
                            "cryptography";
    return;
  }
  // The bare value goes first: a DER ECDSA signature is also a 0x30 object, and a matching one is
  // settled here before the CMS parser sees it.
  Attempt plain = tryPlain(certificate, data, signature, "");
  if (plain.match) return accept(check, plain.match->algorithm, plain.match->hash, plain.match->encoding);

  bool shapeFits = plain.shapeFits;
  if (const std::optional<DataObject> object = soleDataObject(signature)) {
    if (object->tag == 0x30) {
      // The message is the first data object; what follows it is the file's padding.
      const CmsOutcome cms = verifyDetachedCms(certificate, data, signature.sub(0, object->size));
      if (cms.kind == CmsOutcome::Valid) return accept(check, cms.algorithm, *cms.hash, "CMS SignedData");
      // A recognised CMS message is final even when it fails; NotCms falls through to the wrapped
      // form below.
      if (cms.kind != CmsOutcome::NotCms) {
        check.signature =
            cms.kind == CmsOutcome::Invalid ? EKV_SIGNATURE_INVALID : EKV_SIGNATURE_UNSUPPORTED;
        check.algorithm = cms.algorithm;
        check.hash = cms.hash ? hashName(*cms.hash) : "";
        check.encoding = "CMS SignedData";
        check.signatureDetail = cms.detail;
        return;
      }
    }
    // The object's content is tried as a bare value, and the tag goes into the reported encoding:
    // under tag 0x04, RSA gives "BER-TLV 04" and ECDSA "BER-TLV 04 DER" or "BER-TLV 04 r||s".
    const Attempt wrapped = tryPlain(certificate, data, object->value, "BER-TLV " + tagText(*object));
    if (wrapped.match) {
      return accept(check, wrapped.match->algorithm, wrapped.match->hash, wrapped.match->encoding);
    }
    shapeFits = shapeFits || wrapped.shapeFits;
  }
  check.signature = EKV_SIGNATURE_INVALID;
  check.signatureDetail = shapeFits ? "the signature does not match the registration data under "
                                      "the card's certificate" + untriedHashes()
                                    : describeMisfit(facts, signature.size);
}

}  // namespace

const char* hashName(Hash hash) {
  switch (hash) {
    case Hash::Sha1: return "SHA-1";
    case Hash::Sha224: return "SHA-224";
    case Hash::Sha256: return "SHA-256";
    case Hash::Sha384: return "SHA-384";
    case Hash::Sha512: return "SHA-512";
  }
  return "";
}

size_t hashLength(Hash hash) {
  switch (hash) {
    case Hash::Sha1: return 20;
    case Hash::Sha224: return 28;
    case Hash::Sha256: return 32;
    case Hash::Sha384: return 48;
    case Hash::Sha512: return 64;
  }
  return 0;
}

std::string isoTime(int64_t secondsSinceEpoch) {
  // Civil date from a day count (proleptic Gregorian calendar), without the C library's
  // time_t, which is 32 bits on some Windows runtimes.
  int64_t days = secondsSinceEpoch / 86400;
  int64_t seconds = secondsSinceEpoch % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder: -1 becomes
  // day -1 and second 86399, which is 1969-12-31T23:59:59Z.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Moves day 0 from 1970-01-01 to 0000-03-01. Years that begin in March have the leap day at
  // their end, so one formula serves for the months.
  days += 719468;
  // An era is 400 years, or 146097 days; the offset makes the division round down for negative
  // days.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // For 2026-01-31, days is 739952, era 5 and dayOfEra 9467, so yearOfEra is (9467 - 6 + 0 - 0) /
  // 365 = 25. Then dayOfYear is 336, monthIndex 10, day 31 and month 1.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February close the year that began the March before, so they add one: 25 + 5 * 400
  // + 1 = 2026.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

TripleCheck checkTriple(ByteView signedData, ByteView signature, ByteView certificateValue,
                        const AnchorSet* anchors, int64_t now) {
  TripleCheck check;
  const std::unique_ptr<Certificate> certificate =
      certificateValue.empty() ? nullptr : parseCertificate(sequenceOf(certificateValue));
  if (!certificate) {
    check.signature = signature.empty() ? EKV_SIGNATURE_ABSENT : EKV_SIGNATURE_INVALID;
    check.signatureDetail = "the C-file holds no X.509 certificate";
    if (anchors) {
      check.chain = EKV_CHAIN_UNTRUSTED;
      check.chainDetail = check.signatureDetail;
    }
    return check;
  }
  check.hasCertificate = true;
  check.certificate = certificate->facts();
  check.weak = keyWeakness(check.certificate);
  check.period = periodAt(check.certificate, now);

  const std::string refusal = signerRefusal(check.certificate);
  // Tested before the refusal, so an empty E-file counts as absent even under a certificate that
  // may not sign.
  if (signature.empty()) {
    check.signature = EKV_SIGNATURE_ABSENT;
    check.signatureDetail = "the E-file is empty";
  } else if (!refusal.empty()) {
    check.signature = EKV_SIGNATURE_INVALID;
    check.signatureDetail = refusal;
  } else {
    checkSignature(check, *certificate, signedData, signature);
  }
  if (anchors) {
    const ChainOutcome chain = checkedChain(*certificate, *anchors);
    check.chain = chain.trusted ? EKV_CHAIN_TRUSTED : EKV_CHAIN_UNTRUSTED;
    check.chainDetail = chain.detail;
    // chainToAnchors does not hold dates against a chain, so this is where an expired issuer
    // shows, and just for a trusted chain.
    if (chain.trusted) check.period = chainPeriod(check.period, chain.issuers, now);
  }
  return check;
}

}  // namespace ekverify

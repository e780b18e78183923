/*
 * Reads the card's three file triples one after another, checks each against the trust anchors if
 * there are any, and reduces the three results to one verdict. Anchors have to be loaded before
 * readAuthenticity runs, as it takes the handle and notes in trustGiven whether there was one.
 * That note shapes the verdict, since without anchors no card can come out as genuine. The text
 * and the JSON writer both derive the verdict from the same stored results, so they agree.
 */
#include "Verify.h"

#include <cstring>
#include <sstream>

#include "TextEncoding.h"

namespace ekread {
namespace {

const char* const kFileNumbers[] = {"001", "011", "021"};

// Used both as the reason in the text report and as the "warning" member in the JSON.
constexpr const char* kNoAnchorsWarning =
    "no trust anchors were given (--trust), so no chain was checked: a card signed by a key of "
    "its own is not proof of anything";

// strnlen stops at the end of the area, so a field filled to its last byte without a terminating
// zero is still read within bounds.
std::string text(const char* area, size_t size) { return std::string(area, strnlen(area, size)); }
// A macro because sizeof must see the member as an array; passed to a function as a pointer it
// would lose its size.
#define EKREAD_TEXT(result, field) text((result).field, sizeof (result).field)

// weak is a set of bits, so several names can come back; 0 gives an empty list.
std::vector<std::string> weaknesses(int32_t weak) {
  std::vector<std::string> names;
  if (weak & EKV_WEAK_SHA1_SIGNATURE) names.push_back("SHA-1 signature");
  if (weak & EKV_WEAK_SMALL_RSA_KEY) names.push_back("RSA key below 2048 bits");
  if (weak & EKV_WEAK_SHA1_CERTIFICATE) names.push_back("certificate signed with SHA-1");
  return names;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string result;
  // The separator is put before a part once there is text, so {"a", "b"} with ", " gives "a, b"
  // and an empty list gives "".
  for (const std::string& part : parts) result += (result.empty() ? "" : separator) + part;
  return result;
}

std::string verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::Genuine: return "genuine";
    case Verdict::NotGenuine: return "not genuine";
    case Verdict::Unverified: return "unverified";
  }
  // Reached only with a value outside the three enumerators.
  return "";
}

std::string verdictReason(const Authenticity& authenticity, Verdict verdict) {
  if (verdict == Verdict::Genuine) {
    return "every signature is valid and every certificate chains to the trust anchors given";
  }
  if (verdict == Verdict::NotGenuine) {
    return "a signature is invalid or a certificate does not chain to the trust anchors given";
  }
  // Missing anchors are named first: they alone rule out "genuine", even when all three signatures
  // are valid.
  if (!authenticity.trustGiven) return kNoAnchorsWarning;
  return "a signature is absent or of a kind that cannot be checked";
}

// "signature valid, chain trusted; RSA PKCS#1 v1.5, SHA-256, plain; ..."
std::string tripleLine(const EkvResult& r) {
  std::vector<std::string> parts;
  parts.push_back(std::string("signature ") + ekvSignatureWord(r.signature) + ", chain " +
                  ekvChainWord(r.chain));
  const std::string form = joined({EKREAD_TEXT(r, algorithm), EKREAD_TEXT(r, hash),
                                   EKREAD_TEXT(r, encoding)}, ", ");
  // The hash by itself does not bring up this part; an algorithm or an encoding has to be known.
  if (!EKREAD_TEXT(r, algorithm).empty() || !EKREAD_TEXT(r, encoding).empty()) parts.push_back(form);
  // The key and certificate details appear only with a positive key size, so a triple without one
  // goes straight on to the weaknesses and details.
  if (r.keyBits > 0) {
    parts.push_back(EKREAD_TEXT(r, keyType) + " " + std::to_string(r.keyBits) + " bits");
    parts.push_back("signer " + displayText(EKREAD_TEXT(r, subject)));
    parts.push_back("issuer " + displayText(EKREAD_TEXT(r, issuer)));
    parts.push_back("serial " + EKREAD_TEXT(r, serial));
    parts.push_back("valid " + EKREAD_TEXT(r, notBefore) + " to " + EKREAD_TEXT(r, notAfter) +
                    " (" + ekvPeriodWord(r.period) + ")");
  }
  const std::vector<std::string> weak = weaknesses(r.weak);
  if (!weak.empty()) parts.push_back("weak: " + joined(weak, ", "));
  if (!EKREAD_TEXT(r, signatureDetail).empty()) parts.push_back(EKREAD_TEXT(r, signatureDetail));
  if (!EKREAD_TEXT(r, chainDetail).empty()) {
    parts.push_back("chain: " + EKREAD_TEXT(r, chainDetail));
  }
  return joined(parts, "; ");
}

// Writes the separator before the member, not after it, so the last one has no trailing comma;
// first is shared by all calls for one object. value goes out as it is and must already be JSON:
// 2048 for a number, quoted text for a string.
void member(std::ostream& out, bool& first, const char* key, const std::string& value) {
  out << (first ? "\n" : ",\n") << "      " << jsonString(key) << ": " << value;
  first = false;
}

// Leaves out an empty value altogether, so a missing member means that nothing is known.
void textMember(std::ostream& out, bool& first, const char* key, const std::string& value) {
  if (!value.empty()) member(out, first, key, jsonValue(value));
}

std::string tripleJson(const EkvResult& r) {
  std::ostringstream out;
  bool first = true;
  out << "{";
  member(out, first, "signature", jsonString(ekvSignatureWord(r.signature)));
  member(out, first, "chain", jsonString(ekvChainWord(r.chain)));
  textMember(out, first, "algorithm", EKREAD_TEXT(r, algorithm));
  textMember(out, first, "hash", EKREAD_TEXT(r, hash));
  textMember(out, first, "encoding", EKREAD_TEXT(r, encoding));
  textMember(out, first, "keyType", EKREAD_TEXT(r, keyType));
  if (r.keyBits > 0) member(out, first, "keyBits", std::to_string(r.keyBits));
  textMember(out, first, "subject", EKREAD_TEXT(r, subject));
  textMember(out, first, "issuer", EKREAD_TEXT(r, issuer));
  textMember(out, first, "serial", EKREAD_TEXT(r, serial));
  textMember(out, first, "notBefore", EKREAD_TEXT(r, notBefore));
  textMember(out, first, "notAfter", EKREAD_TEXT(r, notAfter));
  textMember(out, first, "period", ekvPeriodWord(r.period));
  const std::vector<std::string> weak = weaknesses(r.weak);
  if (!weak.empty()) {
    std::string list;
    // Built by hand as an array, because member takes finished JSON: two weaknesses give ["SHA-1
    // signature", "RSA key below 2048 bits"].
    for (const std::string& name : weak) list += (list.empty() ? "" : ", ") + jsonString(name);
    member(out, first, "weak", "[" + list + "]");
  }
  textMember(out, first, "signatureDetail", EKREAD_TEXT(r, signatureDetail));
  textMember(out, first, "chainDetail", EKREAD_TEXT(r, chainDetail));
  out << "\n    }";
  return out.str();
}

#undef EKREAD_TEXT

}  // namespace

TrustAnchors::~TrustAnchors() { ekvTrustFree(trust_); }

std::string TrustAnchors::load(const std::vector<std::string>& paths) {
  // No paths means no anchor set at all, which differs from an empty one: once a set is given,
  // verdictOf demands a trusted chain from each triple.
  if (paths.empty()) return "";
  if (ekvTrustCreate(&trust_) != EKV_OK) return "not enough memory for the trust anchors";
  // The first path that fails ends the loading. Anchors added before it stay in trust_ until the
  // destructor frees them.
  for (const std::string& path : paths) {
    const int32_t status = ekvTrustAddPath(trust_, path.c_str(), nullptr);
    const std::string place = "trust anchors " + pathText(path) + ": ";
    switch (status) {
      case EKV_OK: break;
      case EKV_ERROR_FILE_NOT_FOUND: return place + "no such file or folder";
      case EKV_ERROR_ACCESS_DENIED: return place + "cannot be read";
      case EKV_ERROR_BAD_FORMAT: return place + "no certificate (DER or PEM) found";
      default: return place + "cannot be loaded (status " + std::to_string(status) + ")";
    }
  }
  return "";
}

int32_t readAuthenticity(const EkvTrust* trust, Authenticity& authenticity, int32_t& failedType) {
  authenticity.trustGiven = trust != nullptr;
  // One record serves all three triples, so each has to be verified before the next read
  // overwrites it.
  auto record = std::make_unique<RawRegistration>();
  for (int32_t type = 1; type <= 3; ++type) {
    // Any status but 0 ends the run. failedType is set only then, and the triples from the failed
    // one on have not been completed, so authenticity is of use only after a return of 0.
    if (const int32_t status = sdReadRegistration(record.get(), type)) {
      failedType = type;
      return status;
    }
    EkvResult& result = authenticity.triples[static_cast<size_t>(type - 1)];
    if (const int32_t status = ekvVerifyRegistration(record.get(), trust, &result)) {
      failedType = type;
      return status;
    }
  }
  return 0;
}

Verdict verdictOf(const Authenticity& authenticity) {
  // Starts false without anchors, so three valid signatures then give Unverified. With anchors,
  // three valid signatures with trusted chains give Genuine.
  bool allConfirmed = authenticity.trustGiven;
  for (const EkvResult& result : authenticity.triples) {
    const bool untrusted = authenticity.trustGiven && result.chain != EKV_CHAIN_TRUSTED;
    // Returns at once because one such triple outweighs all others. An invalid signature counts
    // even without anchors, while the chain is judged only when anchors were given.
    if (result.signature == EKV_SIGNATURE_INVALID || untrusted) return Verdict::NotGenuine;
    // Only notes the doubt and goes on, since a later triple may still make the card NotGenuine.
    if (result.signature != EKV_SIGNATURE_VALID) allConfirmed = false;
  }
  return allConfirmed ? Verdict::Genuine : Verdict::Unverified;
}

void writeAuthenticityText(std::ostream& out, const Authenticity& authenticity) {
  out << "\nAuthenticity\n";
  for (size_t i = 0; i < authenticity.triples.size(); ++i) {
    // The number is the triple's type, one above its index: index 1 prints "2 D011".
    out << "  " << (i + 1) << " D" << kFileNumbers[i] << ": " << tripleLine(authenticity.triples[i])
        << '\n';
  }
  const Verdict verdict = verdictOf(authenticity);
  out << "Verdict: " << verdictWord(verdict) << ": " << verdictReason(authenticity, verdict) << '\n';
}

std::string authenticityJson(const Authenticity& authenticity) {
  std::ostringstream out;
  // Yields a single member without surrounding braces or a trailing comma, so it has to be placed
  // last inside an object that the caller opens and closes.
  out << "  \"authenticity\": {\n";
  for (size_t i = 0; i < authenticity.triples.size(); ++i) {
    // The comma can be unconditional because the verdict follows the triples.
    out << "    \"" << (i + 1) << "\": " << tripleJson(authenticity.triples[i]) << ",\n";
  }
  const Verdict verdict = verdictOf(authenticity);
  out << "    \"verdict\": " << jsonString(verdictWord(verdict));
  if (!authenticity.trustGiven) out << ",\n    \"warning\": " << jsonString(kNoAnchorsWarning);
  out << "\n  }\n";
  return out.str();
}

}  // namespace ekread

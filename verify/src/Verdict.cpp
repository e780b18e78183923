// SPDX-License-Identifier: Apache-2.0
// The verdict over a card and the words every face shows with it.

#include <cstring>

#include "eKestrelVerify.h"

namespace {

// Combines the results of a card's three files into one verdict with a reason. decide walks
// records and results in step: a finding that rules the card out ends the walk at once, while
// signatures that could not be checked are only counted and weighed after the loop. Two bindings
// are tested on the raw records: each D-file must hold its own data template, and the signed files
// must share one certificate. The exported functions wrap this decision and supply the wording for
// codes.
constexpr int32_t kTriples = 3;

constexpr const char* kNoAnchorsWarning =
    "no trust anchors were given (--trust), so no chain was checked: a card signed by a key of "
    "its own is not proof of anything";

// The tag of the data template behind the header template 78, in the D-file as sdReadRegistration
// re-encodes it (minimal lengths); 0 when the bytes do not begin so.
uint32_t dataTemplateTag(const RawRegistration& record) {
  // A length outside the area is treated as 0, so the function returns 0 before it reads a byte.
  const bool inArea = record.dFileLength >= 0 && record.dFileLength <= 4096;
  const int32_t length = inArea ? record.dFileLength : 0;
  const uint8_t* bytes = record.dFile;
  if (length < 2 || bytes[0] != 0x78) return 0;
  size_t position = 1;
  size_t headerLength = bytes[position++];
  if (headerLength > 0x80) {
    const size_t count = headerLength - 0x80;
    // The length bytes must lie within the file before the loop reads them.
    if (count > 4 || position + count > static_cast<size_t>(length)) return 0;
    headerLength = 0;
    for (size_t i = 0; i < count; ++i) headerLength = (headerLength << 8) | bytes[position++];
  } else if (headerLength == 0x80) {
    return 0;
  }
  // Steps over the header's content to the next object. For 78 02 AA BB 71 position goes from 2 to
  // 4, and 71 is returned. Only one tag byte is read, and a header that fills the file gives 0.
  position += headerLength;
  return position < static_cast<size_t>(length) ? bytes[position] : 0;
}

// Each D-file must hold its own file's data template, so that the signed data of one file
// cannot stand in another file's place.
bool boundToItsFile(const RawRegistration& record, int32_t type) {
  const uint32_t tag = dataTemplateTag(record);
  if (type == 1) return tag == 0x71;
  if (type == 2) return tag == 0x72;
  // The third file may hold any template from 70 to 7F except those of the first two. A tag of 0,
  // meaning not found, fails for all three types.
  return (tag & 0xF0) == 0x70 && tag != 0x71 && tag != 0x72;
}

bool sameCertificate(const RawRegistration& a, const RawRegistration& b) {
  // Equal lengths within the area are established before memcmp runs, so it reads neither array
  // past its end. Two empty certificates count as the same.
  return a.cFileLength == b.cFileLength && a.cFileLength >= 0 && a.cFileLength <= 4096 &&
         std::memcmp(a.cFile, b.cFile, static_cast<size_t>(a.cFileLength)) == 0;
}

struct Decision {
  int32_t verdict;
  const char* reason;
};

Decision decide(const RawRegistration* records, const EkvResult* results, bool anchorsGiven) {
  int valid = 0;
  int unchecked = 0;
  const RawRegistration* firstSigned = nullptr;
  for (int32_t i = 0; i < kTriples; ++i) {
    const EkvResult& result = results[i];
    // Tested first, so an invalid signature is the reason given even if the same file also fails a
    // later test.
    if (result.signature == EKV_SIGNATURE_INVALID) {
      return {EKV_VERDICT_NOT_GENUINE, "a signature is invalid"};
    }
    // With anchors given, any chain value but trusted ends here, "not checked" included. Without
    // anchors the chain plays no part in the loop.
    if (anchorsGiven && result.chain != EKV_CHAIN_TRUSTED) {
      return {EKV_VERDICT_NOT_GENUINE, "a certificate does not chain to the trust anchors given"};
    }
    // Records are taken in file order: index 0 is type 1, and so on. This test also applies to
    // files without a valid signature.
    if (!boundToItsFile(records[i], i + 1)) {
      return {EKV_VERDICT_NOT_GENUINE,
              "a file holds the data of another file (its data template is not its own)"};
    }
    if (result.signature == EKV_SIGNATURE_VALID) {
      // Each later signed file is compared with the first signed one, which is enough to show that
      // all of them share a certificate. Unsigned files are not compared.
      if (firstSigned && !sameCertificate(*firstSigned, records[i])) {
        return {EKV_VERDICT_NOT_GENUINE,
                "the files are signed under different certificates, so they are not one card's"};
      }
      if (!firstSigned) firstSigned = &records[i];
      ++valid;
    } else {
      ++unchecked;
    }
  }
  // Stands before the anchors test so that a partly signed card, say two valid and one absent,
  // gets this reason with or without anchors.
  if (valid > 0 && unchecked > 0) {
    return {EKV_VERDICT_UNVERIFIED,
            "a file carries no signature that can be checked, although the others are signed"};
  }
  if (!anchorsGiven) return {EKV_VERDICT_UNVERIFIED, kNoAnchorsWarning};
  // Since the mixed case has already returned, unchecked > 0 here means that none of the three
  // signatures was valid.
  if (unchecked > 0) {
    return {EKV_VERDICT_UNVERIFIED, "a signature is absent or of a kind that cannot be checked"};
  }
  return {EKV_VERDICT_GENUINE,
          "every signature is valid and every certificate chains to the trust anchors given"};
}

}  // namespace

extern "C" {

EKV_EXPORT int32_t EKV_CALL ekvCardVerdict(const RawRegistration* records,
                                           const EkvResult* results, int32_t anchorsGiven,
                                           int32_t* verdict, const char** reason) {
  // records and results must each point to three entries in the same file order; only the pointers
  // can be checked here. On this error verdict and reason are not written.
  if (!records || !results || !verdict || !reason) return EKV_ERROR_INVALID_PARAMETER;
  const Decision decision = decide(records, results, anchorsGiven != 0);
  *verdict = decision.verdict;
  *reason = decision.reason;
  // The reason points to a string constant, so it stays valid after the call and must not be
  // freed.
  return EKV_OK;
}

EKV_EXPORT const char* EKV_CALL ekvVerdictWord(int32_t verdict) {
  switch (verdict) {
    case EKV_VERDICT_GENUINE: return "genuine";
    case EKV_VERDICT_NOT_GENUINE: return "not genuine";
    case EKV_VERDICT_UNVERIFIED: return "unverified";
    default: return "";
  }
}

EKV_EXPORT const char* EKV_CALL ekvWeaknessWord(int32_t weakBit) {
  // The whole value is compared, so a caller must pass the bits of a weakness mask one at a time;
  // a combination is not taken apart.
  switch (weakBit) {
    case EKV_WEAK_SHA1_SIGNATURE: return "SHA-1 signature";
    case EKV_WEAK_SMALL_RSA_KEY: return "RSA key below 2048 bits";
    case EKV_WEAK_SHA1_CERTIFICATE: return "certificate signed with SHA-1";
    default: return "";
  }
}

// Returns the same text that decide gives as its reason, so both places stay in step.
EKV_EXPORT const char* EKV_CALL ekvNoAnchorsWarning(void) { return kNoAnchorsWarning; }

EKV_EXPORT const char* EKV_CALL ekvTrustPathProblem(int32_t status) {
  switch (status) {
    case EKV_ERROR_FILE_NOT_FOUND: return "no such file or folder";
    case EKV_ERROR_ACCESS_DENIED: return "cannot be read";
    case EKV_ERROR_BAD_FORMAT: return "no certificate (DER or PEM) found";
    case EKV_ERROR_NOT_ENOUGH_MEMORY: return "not enough memory for the trust anchors";
    // Catches every other status, success included, so this is meant to be called only after a
    // path has failed to load.
    default: return "cannot be loaded";
  }
}

}  // extern "C"

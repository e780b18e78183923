// SPDX-License-Identifier: Apache-2.0
// The C functions of eKestrelVerify.h. Each runs its body under one guard, so that no exception
// leaves the library.

#include <chrono>
#include <memory>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Anchors.h"
#include "Check.h"
#include "eKestrelVerify.h"

// Puts a C interface over the certificate and signature checks. A caller creates a trust handle,
// adds anchors to it from paths or single certificates, passes it to either verify function and
// frees it at the end; verification also runs with a null handle, and then no anchors reach the
// check. Both verify functions turn their input into byte views and meet in verifyViews, which
// runs checkTriple and flattens its answer into the caller's fixed-size EkvResult. The word
// functions at the end turn the result codes into text.
struct EkvTrust {
  std::unique_ptr<ekverify::AnchorSet> anchors = ekverify::newAnchorSet();
};

namespace {

using ekverify::ByteView;

// The body is called at once and its return value becomes the status, so the lambdas below can
// capture the caller's parameters by reference.
template <typename Body>
int32_t guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return EKV_ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return EKV_ERROR_NOT_ENOUGH_MEMORY;  // the library throws nothing else
  }
}

// Copies text into a fixed area, cut at a character boundary so that the area stays UTF-8.
template <size_t N>
void copyText(char (&area)[N], const std::string& text) {
  // At most N - 1 bytes are taken, which leaves room for the terminating zero.
  size_t length = text.size() < N ? text.size() : N - 1;
  // text[length] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
  // cut lies inside a character and moves back. With N = 4, "abé" has the bytes 61 62 C3 A9:
  // length starts at 3, A9 is a continuation byte, so length becomes 2 and "ab" is stored.
  if (length < text.size()) {
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(area, text.data(), length);
  // Clears the whole rest of the area, not just one byte, so the text is terminated and no old
  // bytes remain behind it.
  std::memset(area + length, 0, N - length);
}

std::string hexOfSerial(const ekverify::Bytes& serial) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : serial) {
    // Zero bytes are skipped only until the first digit is written; later ones belong to the
    // number.
    if (text.empty() && byte == 0) continue;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  // The first byte kept can still have a zero high digit: 00 0A 1B gives "0A1B" and then "A1B". A
  // serial that is empty or all zeros leaves no digits and is shown as "0".
  if (!text.empty() && text[0] == '0') text.erase(0, 1);
  return text.empty() ? "0" : text;
}

void fill(EkvResult& result, const ekverify::TripleCheck& check) {
  // Everything is cleared first, because the early return below leaves the certificate fields
  // unset when the check found no certificate.
  std::memset(&result, 0, sizeof result);
  result.signature = check.signature;
  result.chain = check.chain;
  result.weak = check.weak;
  result.period = check.period;
  copyText(result.algorithm, check.algorithm);
  copyText(result.hash, check.hash);
  copyText(result.encoding, check.encoding);
  copyText(result.signatureDetail, check.signatureDetail);
  copyText(result.chainDetail, check.chainDetail);
  if (!check.hasCertificate) return;
  const ekverify::CertificateFacts& facts = check.certificate;
  result.keyBits = facts.keyBits;
  copyText(result.keyType, facts.keyName);
  copyText(result.subject, facts.subject);
  copyText(result.issuer, facts.issuer);
  copyText(result.serial, hexOfSerial(facts.serial));
  copyText(result.notBefore, ekverify::isoTime(facts.notBefore));
  copyText(result.notAfter, ekverify::isoTime(facts.notAfter));
}

// A null pointer is accepted only with length 0. Ruling out negative lengths here matters because
// ekvVerify casts them to size_t, where -1 would become a huge size.
bool validArea(const uint8_t* data, int32_t length) { return length >= 0 && (data || length == 0); }

int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The bytes stored in an area; a length field is trusted only within its area.
ByteView areaOf(const uint8_t* area, size_t areaSize, int32_t length) {
  // A negative length counts as empty and one beyond the area is cut to the area's size, so the
  // view never reaches past the array in the record.
  size_t stored = length < 0 ? 0 : static_cast<size_t>(length);
  return {area, stored < areaSize ? stored : areaSize};
}

// Expects result to be non-null; both callers check that before they come here.
int32_t verifyViews(ByteView data, ByteView signature, ByteView certificate, const EkvTrust* trust,
                    EkvResult* result) {
  const int32_t status = guarded([&] {
    // The current time is read once for each check and handed in, so checkTriple gets its clock
    // from here.
    const ekverify::TripleCheck check = ekverify::checkTriple(
        data, signature, certificate, trust ? trust->anchors.get() : nullptr, secondsNow());
    fill(*result, check);
    return EKV_OK;
  });
  // An exception can strike while fill is partly done. Clearing the result again means a caller
  // sees either a complete answer or zeros, never a mixture.
  if (status != EKV_OK) std::memset(result, 0, sizeof *result);
  return status;
}

}  // namespace

extern "C" {

EKV_EXPORT int32_t EKV_CALL ekvTrustCreate(EkvTrust** trust) {
  if (!trust) return EKV_ERROR_INVALID_PARAMETER;
  *trust = nullptr;
  // The handle was set to null before this, so a failed allocation leaves the caller with null and
  // not an undefined pointer.
  return guarded([&] {
    *trust = new EkvTrust;
    return EKV_OK;
  });
}

// Deleting null does nothing, so a handle from a failed create can be passed here. The anchor set
// goes with the handle.
EKV_EXPORT void EKV_CALL ekvTrustFree(EkvTrust* trust) { delete trust; }

EKV_EXPORT int32_t EKV_CALL ekvTrustAddPath(EkvTrust* trust, const char* path, int32_t* added) {
  // The count is zeroed before the parameters are checked, so it is defined on every return. The
  // pointer itself is optional.
  if (added) *added = 0;
  if (!trust || !path) return EKV_ERROR_INVALID_PARAMETER;
  return guarded([&] {
    const ekverify::LoadedAnchors loaded = ekverify::loadAnchors(path, *trust->anchors);
    // The count is stored whatever the status is, so a caller can read it beside an error as well.
    if (added) *added = static_cast<int32_t>(loaded.added);
    return loaded.status;
  });
}

EKV_EXPORT int32_t EKV_CALL ekvTrustAddCertificate(EkvTrust* trust, const uint8_t* der,
                                                   int32_t length) {
  // Unlike the areas given to ekvVerify, an empty certificate is refused here.
  if (!trust || !der || length <= 0) return EKV_ERROR_INVALID_PARAMETER;
  return guarded([&] {
    std::unique_ptr<ekverify::Certificate> certificate =
        ekverify::parseCertificate(ByteView(der, static_cast<size_t>(length)));
    if (!certificate) return EKV_ERROR_BAD_FORMAT;
    // Ownership of the parsed certificate moves into the set; nothing here may use the pointer
    // afterwards.
    trust->anchors->add(std::move(certificate));
    return EKV_OK;
  });
}

EKV_EXPORT int32_t EKV_CALL ekvVerify(const uint8_t* signedData, int32_t signedLength,
                                      const uint8_t* signature, int32_t signatureLength,
                                      const uint8_t* certificateValue,
                                      int32_t certificateValueLength, const EkvTrust* trust,
                                      EkvResult* result) {
  // These checks come before any view is built. When they fail, the result is left untouched,
  // whereas a failure inside verifyViews clears it.
  if (!result || !validArea(signedData, signedLength) || !validArea(signature, signatureLength) ||
      !validArea(certificateValue, certificateValueLength)) {
    return EKV_ERROR_INVALID_PARAMETER;
  }
  return verifyViews(ByteView(signedData, static_cast<size_t>(signedLength)),
                     ByteView(signature, static_cast<size_t>(signatureLength)),
                     ByteView(certificateValue, static_cast<size_t>(certificateValueLength)), trust,
                     result);
}

EKV_EXPORT int32_t EKV_CALL ekvVerifyRegistration(const RawRegistration* record,
                                                  const EkvTrust* trust, EkvResult* result) {
  if (!record || !result) return EKV_ERROR_INVALID_PARAMETER;
  // Wrong lengths in the record are not an error here: areaOf clamps them and the check runs on
  // what is left. The sizes come from sizeof, so they follow the record's layout.
  return verifyViews(areaOf(record->dFile, sizeof record->dFile, record->dFileLength),
                     areaOf(record->eFile, sizeof record->eFile, record->eFileLength),
                     areaOf(record->cFile, sizeof record->cFile, record->cFileLength), trust,
                     result);
}

// Returns string literals, here and in the two functions below: the caller must not free them, and
// an unknown code still gives a non-null pointer.
EKV_EXPORT const char* EKV_CALL ekvSignatureWord(int32_t signature) {
  switch (signature) {
    case EKV_SIGNATURE_VALID: return "valid";
    case EKV_SIGNATURE_INVALID: return "invalid";
    case EKV_SIGNATURE_ABSENT: return "absent";
    case EKV_SIGNATURE_UNSUPPORTED: return "unsupported";
    default: return "";
  }
}

EKV_EXPORT const char* EKV_CALL ekvChainWord(int32_t chain) {
  switch (chain) {
    case EKV_CHAIN_TRUSTED: return "trusted";
    case EKV_CHAIN_UNTRUSTED: return "untrusted";
    case EKV_CHAIN_NOT_CHECKED: return "not checked";
    default: return "";
  }
}

EKV_EXPORT const char* EKV_CALL ekvPeriodWord(int32_t period) {
  switch (period) {
    case EKV_PERIOD_CURRENT: return "current";
    case EKV_PERIOD_EXPIRED: return "expired";
    case EKV_PERIOD_NOT_YET_VALID: return "not yet valid";
    default: return "";
  }
}

}  // extern "C"

// SPDX-License-Identifier: Apache-2.0
// The verdict over a whole card (ekvCardVerdict): the card's three records, each checked by
// ekvVerifyRegistration as the verified read checks them, then bound to their files and to one
// another. An independent reading of the verdict's rules says what the verdict must be; genuine
// only when everything is proven. Input layout in VerdictInput.h.

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "Anchors.h"
#include "FuzzInput.h"
#include "RecordAreas.h"
#include "ReferenceTlv.h"
#include "VerdictInput.h"
#include "eKestrelVerify.h"

namespace {

using fuzz::ByteVector;
namespace fd = fuzz::verdict;
using Records = std::array<RawRegistration, fd::kTriples>;
using Results = std::array<EkvResult, fd::kTriples>;

// ---- what the verdict must be, read once more from the records ---------------------------------

// The bytes of an area that its length field names, or nothing when the length leaves the area.
template <size_t N>
std::optional<ByteVector> stored(const uint8_t (&area)[N], int32_t length) {
  if (length < 0 || static_cast<size_t>(length) > N) return std::nullopt;
  return ByteVector(area, area + length);
}

// The tag behind the header template 78 at the start of the D-file.
std::optional<uint8_t> dataTemplateTag(const RawRegistration& record) {
  const std::optional<ByteVector> data = stored(record.dFile, record.dFileLength);
  if (!data) return std::nullopt;
  const auto header = fuzz::reference::header(*data, 0);
  if (!header || header->tag != ByteVector{0x78}) return std::nullopt;
  const size_t next = header->valueOffset + header->length;
  if (next >= data->size()) return std::nullopt;
  return (*data)[next];
}

// Triple 1 holds template 71, triple 2 template 72, triple 3 another of the 7x kind.
bool holdsOwnTemplate(const RawRegistration& record, size_t triple) {
  const std::optional<uint8_t> tag = dataTemplateTag(record);
  if (!tag) return false;
  const uint8_t own[] = {0x71, 0x72};
  if (triple < 2) return *tag == own[triple];
  return (*tag >> 4) == 0x7 && *tag != 0x71 && *tag != 0x72;
}

// Two certificates are one only byte for byte and inside their areas.
bool sameCertificate(const RawRegistration& a, const RawRegistration& b) {
  const std::optional<ByteVector> first = stored(a.cFile, a.cFileLength);
  const std::optional<ByteVector> second = stored(b.cFile, b.cFileLength);
  return first && second && *first == *second;
}

int32_t expectedVerdict(const Records& records, const Results& results, bool anchors) {
  bool allValid = true;
  for (size_t i = 0; i < fd::kTriples; ++i) {
    const EkvResult& result = results[i];
    const bool valid = result.signature == EKV_SIGNATURE_VALID;
    if (result.signature == EKV_SIGNATURE_INVALID) return EKV_VERDICT_NOT_GENUINE;
    if (anchors && result.chain != EKV_CHAIN_TRUSTED) return EKV_VERDICT_NOT_GENUINE;
    if (!holdsOwnTemplate(records[i], i)) return EKV_VERDICT_NOT_GENUINE;
    for (size_t j = 0; j < i; ++j) {
      const bool bothValid = valid && results[j].signature == EKV_SIGNATURE_VALID;
      if (bothValid && !sameCertificate(records[i], records[j])) return EKV_VERDICT_NOT_GENUINE;
    }
    allValid = allValid && valid;
  }
  return anchors && allValid ? EKV_VERDICT_GENUINE : EKV_VERDICT_UNVERIFIED;
}

// ---- the card and its checks ------------------------------------------------------------------

// Null when the choice names no anchors, as the verified read passes none then.
EkvTrust* trustOf(const fd::Input& input) {
  if ((input.choice & fd::kAnyAnchors) == 0) return nullptr;
  EkvTrust* trust = nullptr;
  fuzz::check(ekvTrustCreate(&trust) == EKV_OK, "no trust set");
  auto add = [trust](const ByteVector& der) {
    ekvTrustAddCertificate(trust, der.data(), static_cast<int32_t>(der.size()));
  };
  if (input.choice & fd::kAnchorFileCertificates) {
    for (const auto& anchor : ekverify::certificatesInFile(input.fields[fd::kAnchorFile])) add(anchor);
  }
  for (size_t i = 0; i < fd::kTriples; ++i) {
    if (input.choice & (fd::kOwnCertificateAnchor << i)) {
      add(fuzz::record::certificateDer(input.fields[fd::field(i, fd::kCFile)]));
    }
  }
  return trust;
}

void fillRecords(const fd::Input& input, Records& records) {
  for (size_t i = 0; i < fd::kTriples; ++i) {
    fuzz::record::fillRecord(records[i], input.fields[fd::field(i, fd::kDFile)],
                             input.fields[fd::field(i, fd::kEFile)],
                             input.fields[fd::field(i, fd::kCFile)], input.fields[fd::kLengths],
                             i * fd::kFilesPerTriple);
  }
}

void checkWeakWords(const EkvResult& result) {
  fuzz::check((result.weak & ~0x7) == 0, "a weakness bit without a meaning");
  for (int32_t bit = 1; bit <= 4; bit <<= 1) {
    if (result.weak & bit) fuzz::check(*ekvWeaknessWord(bit) != '\0', "a weakness without its word");
  }
}

// One reason never stands for two verdicts, so that no reason of a failure reads like proof.
void checkReason(const char* reason, int32_t verdict) {
  static std::map<std::string, int32_t> verdictOfReason;
  fuzz::check(reason != nullptr, "no reason");
  const size_t length = strnlen(reason, 1024);
  fuzz::check(length > 0 && length < 1024, "a reason that is no short text");
  const auto [entry, added] = verdictOfReason.emplace(reason, verdict);
  fuzz::check(added || entry->second == verdict, "one reason for two verdicts");
}

void checkVerdict(const Records& records, const Results& results, bool anchors) {
  int32_t verdict = 0;
  const char* reason = nullptr;
  fuzz::check(ekvCardVerdict(records.data(), results.data(), anchors ? 1 : 0, &verdict, &reason) == EKV_OK,
              "no verdict over the card");
  fuzz::check(verdict >= EKV_VERDICT_GENUINE && verdict <= EKV_VERDICT_UNVERIFIED,
              "a verdict outside its words");
  fuzz::check(*ekvVerdictWord(verdict) != '\0', "a verdict without its word");
  checkReason(reason, verdict);
  const int32_t expected = expectedVerdict(records, results, anchors);
  if (expected != verdict) {
    if (verdict == EKV_VERDICT_GENUINE) fuzz::fail("genuine, although not everything is proven");
    if (expected == EKV_VERDICT_NOT_GENUINE) fuzz::fail("a failed check that is not told as not genuine");
    fuzz::fail("the verdict is not the one the records and results give");
  }
  bool allValid = true;
  for (const EkvResult& result : results) allValid = allValid && result.signature == EKV_SIGNATURE_VALID;
  if (!anchors && allValid && verdict == EKV_VERDICT_UNVERIFIED) {
    fuzz::check(std::strcmp(reason, ekvNoAnchorsWarning()) == 0, "no anchors, and no warning that says so");
  }
}

// The words of every value, and the refusal of null pointers: the same for every input.
void checkFixedAnswers() {
  const char* const verdicts[] = {"genuine", "not genuine", "unverified"};
  for (int32_t v = EKV_VERDICT_GENUINE; v <= EKV_VERDICT_UNVERIFIED; ++v) {
    fuzz::check(std::strcmp(ekvVerdictWord(v), verdicts[v - 1]) == 0, "a verdict with another word");
  }
  std::map<std::string, int32_t> weakWords;
  for (int32_t bit : {EKV_WEAK_SHA1_SIGNATURE, EKV_WEAK_SMALL_RSA_KEY, EKV_WEAK_SHA1_CERTIFICATE}) {
    fuzz::check(*ekvWeaknessWord(bit) != '\0' && weakWords.emplace(ekvWeaknessWord(bit), bit).second,
                "a weakness without a word of its own");
  }
  const std::string otherwise = ekvTrustPathProblem(0);
  std::map<std::string, int32_t> problems{{otherwise, 0}};
  for (int32_t status : {EKV_ERROR_FILE_NOT_FOUND, EKV_ERROR_ACCESS_DENIED, EKV_ERROR_BAD_FORMAT,
                         EKV_ERROR_NOT_ENOUGH_MEMORY}) {
    fuzz::check(problems.emplace(ekvTrustPathProblem(status), status).second,
                "a trust path problem without words of its own");
  }
  for (int32_t other : {INT32_MIN, -1, 0, 4, 3, 5, 6, 7, 8, 9, 12, 87, INT32_MAX}) {
    const bool verdictValue = other >= EKV_VERDICT_GENUINE && other <= EKV_VERDICT_UNVERIFIED;
    const bool weakBit = other == 1 || other == 2 || other == 4;
    const bool pathStatus = other == 2 || other == 5 || other == 8 || other == 11;
    fuzz::check(verdictValue || *ekvVerdictWord(other) == '\0', "a word for no verdict");
    fuzz::check(weakBit || *ekvWeaknessWord(other) == '\0', "a word for no single weakness");
    fuzz::check(pathStatus || ekvTrustPathProblem(other) == otherwise, "a problem for no known status");
  }
  fuzz::check(!otherwise.empty() && *ekvNoAnchorsWarning() != '\0', "an empty text");
  const auto records = std::make_unique<Records>();
  const Results results{};
  int32_t verdict = 0;
  const char* reason = nullptr;
  fuzz::check(ekvCardVerdict(nullptr, results.data(), 1, &verdict, &reason) == EKV_ERROR_INVALID_PARAMETER &&
                  ekvCardVerdict(records->data(), nullptr, 1, &verdict, &reason) == EKV_ERROR_INVALID_PARAMETER &&
                  ekvCardVerdict(records->data(), results.data(), 1, nullptr, &reason) ==
                      EKV_ERROR_INVALID_PARAMETER &&
                  ekvCardVerdict(records->data(), results.data(), 1, &verdict, nullptr) ==
                      EKV_ERROR_INVALID_PARAMETER,
              "a null pointer was taken");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  checkFixedAnswers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fd::Input input = fd::Input::parse(data, size);
  EkvTrust* trust = trustOf(input);
  const auto records = std::make_unique<Records>();
  fillRecords(input, *records);
  Results results{};
  for (size_t i = 0; i < fd::kTriples; ++i) {
    fuzz::check(ekvVerifyRegistration(&(*records)[i], trust, &results[i]) == EKV_OK,
                "no result for a triple");
    checkWeakWords(results[i]);
  }
  // As the verified read tells it, then with the flag alone saying no anchors were given.
  checkVerdict(*records, results, trust != nullptr);
  checkVerdict(*records, results, false);
  ekvTrustFree(trust);
  return 0;
}

// One field or the choice byte changed by libFuzzer's own mutations, or one whole triple copied
// over another or swapped with it, the rest kept intact.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % (fd::kFieldCount + 2) != 0) {
    return fd::Input::mutateOne(data, size, maxSize, static_cast<unsigned int>(random()));
  }
  fd::Input input = fd::Input::parse(data, size);
  const size_t from = random() % fd::kTriples;
  const size_t to = (from + 1 + random() % (fd::kTriples - 1)) % fd::kTriples;
  const bool swap = random() % 2 == 0;
  for (size_t file = 0; file < fd::kFilesPerTriple; ++file) {
    ByteVector& source = input.fields[fd::field(from, static_cast<fd::TripleFile>(file))];
    ByteVector& target = input.fields[fd::field(to, static_cast<fd::TripleFile>(file))];
    if (swap) {
      source.swap(target);
    } else {
      target = source;
    }
  }
  return input.writeTo(data, size, maxSize);
}

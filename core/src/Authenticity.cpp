// SPDX-License-Identifier: Apache-2.0
#include "Authenticity.h"

#include <cstring>
#include <vector>

#include "CardJson.h"
#include "eKestrelCore.h"

namespace ekcore {
namespace {

// Turns the results of three checks into one JSON object and that object into report text.
// authenticityJson asks ekvCardVerdict for the verdict and has tripleJson build one member per
// result. renderAuthenticity works from that JSON alone and passes each triple to tripleLine, so
// the report and the JSON cannot disagree. Empty values are left out of the JSON, and their
// absence then decides which parts of a line appear.
const char* const kFileNumbers[] = {"001", "011", "021"};
constexpr int32_t kWeakBits[] = {EKV_WEAK_SHA1_SIGNATURE, EKV_WEAK_SMALL_RSA_KEY,
                                 EKV_WEAK_SHA1_CERTIFICATE};

// N is taken from the array itself, and strnlen stops there, so an area filled to its last byte
// without a terminating zero is still read within its bounds.
template <size_t N>
std::string text(const char (&area)[N]) {
  return std::string(area, strnlen(area, N));
}

void textMember(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = textValue(value);
}

}  // namespace

Json tripleJson(const EkvResult& r) {
  Json json{{"signature", ekvSignatureWord(r.signature)}, {"chain", ekvChainWord(r.chain)}};
  textMember(json, "algorithm", text(r.algorithm));
  textMember(json, "hash", text(r.hash));
  textMember(json, "encoding", text(r.encoding));
  textMember(json, "keyType", text(r.keyType));
  // Without this member tripleLine also leaves out signer, issuer, serial and validity.
  if (r.keyBits > 0) json["keyBits"] = r.keyBits;
  textMember(json, "subject", text(r.subject));
  textMember(json, "issuer", text(r.issuer));
  textMember(json, "serial", text(r.serial));
  textMember(json, "notBefore", text(r.notBefore));
  textMember(json, "notAfter", text(r.notAfter));
  textMember(json, "period", ekvPeriodWord(r.period));
  // r.weak is a set of bits, and the words follow the order of kWeakBits. A bit missing from that
  // table yields no word.
  Json weak = Json::array();
  for (const int32_t bit : kWeakBits) {
    if (r.weak & bit) weak.push_back(ekvWeaknessWord(bit));
  }
  if (!weak.empty()) json["weak"] = std::move(weak);
  textMember(json, "signatureDetail", text(r.signatureDetail));
  textMember(json, "chainDetail", text(r.chainDetail));
  return json;
}

namespace {

// A member's text as the report line shows it; "" when absent.
std::string shown(const Json& triple, const char* key) {
  const auto value = triple.find(key);
  return value == triple.end() ? "" : displayValue(*value);
}

// The separator waits until the result holds text, so empty leading parts leave no trace: "", ""
// and "X" joined by ", " give "X".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string result;
  for (const std::string& part : parts) result += (result.empty() ? "" : separator) + part;
  return result;
}

}  // namespace

std::string tripleLine(const Json& t) {
  std::vector<std::string> parts;
  parts.push_back("signature " + shown(t, "signature") + ", chain " + shown(t, "chain"));
  if (t.contains("algorithm") || t.contains("encoding")) {
    parts.push_back(joined({shown(t, "algorithm"), shown(t, "hash"), shown(t, "encoding")}, ", "));
  }
  // The default of 0 makes a missing keyBits count as none, so at() below finds the member.
  if (t.value("keyBits", 0) > 0) {
    parts.push_back(shown(t, "keyType") + " " + std::to_string(t.at("keyBits").get<int>()) +
                    " bits");
    parts.push_back("signer " + shown(t, "subject"));
    parts.push_back("issuer " + shown(t, "issuer"));
    parts.push_back("serial " + shown(t, "serial"));
    parts.push_back("valid " + shown(t, "notBefore") + " to " + shown(t, "notAfter") + " (" +
                    shown(t, "period") + ")");
  }
  if (const auto weak = t.find("weak"); weak != t.end()) {
    std::vector<std::string> words;
    for (const Json& word : *weak) words.push_back(displayValue(word));
    parts.push_back("weak: " + joined(words, ", "));
  }
  if (t.contains("signatureDetail")) parts.push_back(shown(t, "signatureDetail"));
  if (t.contains("chainDetail")) parts.push_back("chain: " + shown(t, "chainDetail"));
  return joined(parts, "; ");
}

// Records and results run in parallel, and index i is stored under the key i + 1: results[0]
// becomes "1".
Json authenticityJson(const Triples& records, const Results& results, bool anchorsGiven) {
  int32_t verdict = 0;
  const char* reason = "";
  ekvCardVerdict(records.data(), results.data(), anchorsGiven ? 1 : 0, &verdict, &reason);
  Json json;
  for (size_t i = 0; i < results.size(); ++i) json[std::to_string(i + 1)] = tripleJson(results[i]);
  json["verdict"] = ekvVerdictWord(verdict);
  json["reason"] = reason;
  if (!anchorsGiven) json["warning"] = ekvNoAnchorsWarning();
  return json;
}

std::string renderAuthenticity(const Json& authenticity) {
  std::string out = "\nAuthenticity\n";
  // Each round needs its key in the JSON, since at() throws when one is missing. The first line
  // starts "  1 D001: ".
  for (size_t i = 0; i < 3; ++i) {
    out += "  " + std::to_string(i + 1) + " D" + kFileNumbers[i] + ": " +
           tripleLine(authenticity.at(std::to_string(i + 1))) + '\n';
  }
  out += "Verdict: " + shown(authenticity, "verdict") + ": " + shown(authenticity, "reason") + '\n';
  return out;
}

// Compares with the words ekvVerdictWord gives, the same source authenticityJson stores, so a
// changed wording needs no change here.
int exitStatusOfVerdict(const std::string& verdictWord) {
  if (verdictWord == ekvVerdictWord(EKV_VERDICT_GENUINE)) return EKC_EXIT_SUCCESS;
  if (verdictWord == ekvVerdictWord(EKV_VERDICT_NOT_GENUINE)) return EKC_EXIT_NOT_GENUINE;
  if (verdictWord == ekvVerdictWord(EKV_VERDICT_UNVERIFIED)) return EKC_EXIT_UNVERIFIED;
  return EKC_EXIT_FAILURE;
}

}  // namespace ekcore

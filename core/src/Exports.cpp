// SPDX-License-Identifier: Apache-2.0
// The C interface of eKestrelCore: thin wrappers over the internals, no rule of their own.

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Authenticity.h"
#include "CardRead.h"
#include "Memory.h"
#include "StatusText.h"
#include "Trust.h"
#include "eKestrelAPI.h"
#include "eKestrelCore.h"

namespace {

using ekcore::Json;

// Hands out the outcome's JSON and returns its status.
int32_t handOutJson(const ekcore::ReadOutcome& outcome, char** json) {
  *json = ekcore::handOut(ekcore::renderJson(outcome.json));
  // A failed read comes through here too: its JSON is the error object, handed out along with the
  // failing status.
  return outcome.status;
}

// Parsing with exceptions turned off gives a discarded value for malformed text, which becomes
// nullopt here. The JSON literal null is valid and stays a value.
std::optional<Json> parsed(const char* text) {
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

// Runs the body of an exported function and turns what it throws into a status, since an exception
// must not leave an extern "C" function called from C.
template <typename Body>
int32_t guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return EK_SCARD_E_NO_MEMORY;
  } catch (const std::invalid_argument&) {
    // renderText throws this for JSON of a shape it does not know, so the caller sees the same
    // status as for text that does not parse.
    return EK_ERROR_INVALID_DATA;
  } catch (...) {
    return EK_SCARD_E_NO_MEMORY;  // nothing else is thrown; none may cross the C interface
  }
}

}  // namespace

extern "C" {

// Pairs with the malloc in handOut; a null text is allowed and does nothing.
EKC_EXPORT void EKC_CALL ekcFree(char* text) { std::free(text); }

EKC_EXPORT int32_t EKC_CALL ekcReadCard(const char* readerPrefix, uint32_t flags,
                                        const EkvTrust* trust, char** json) {
  // Without a place for the JSON there is nowhere to report to, so this is tested before the write
  // that clears it.
  if (json == nullptr) return EK_ERROR_INVALID_PARAMETER;
  *json = nullptr;
  return guarded([&] {
    std::optional<std::string> prefix;
    // A null prefix leaves the optional empty, which makes the read try the readers in turn.
    // Building a std::string from null would be undefined.
    if (readerPrefix) prefix = readerPrefix;
    // Only the verify bit is looked at. The trust is used by the verified read alone; a plain read
    // ignores it.
    return handOutJson(ekcore::readCard(prefix, (flags & EKC_READ_VERIFY) != 0, trust), json);
  });
}

EKC_EXPORT int32_t EKC_CALL ekcReadRegistration(const char* readerPrefix, int32_t type,
                                                RawRegistration* record, char** json) {
  if (json == nullptr) return EK_ERROR_INVALID_PARAMETER;
  *json = nullptr;
  // Tested after *json is cleared, so a caller that passes no record still finds null there.
  if (record == nullptr) return EK_ERROR_INVALID_PARAMETER;
  return guarded([&] {
    std::optional<std::string> prefix;
    if (readerPrefix) prefix = readerPrefix;
    return handOutJson(ekcore::readRegistration(prefix, type, *record), json);
  });
}

EKC_EXPORT int32_t EKC_CALL ekcDescribeFields(char** json) {
  if (json == nullptr) return EK_ERROR_INVALID_PARAMETER;
  return guarded([&] {
    *json = ekcore::handOut(ekcore::renderJson(ekcore::fieldTables()));
    // handOut gives null only when malloc fails, hence the memory status.
    return *json ? EK_ERROR_SUCCESS : EK_SCARD_E_NO_MEMORY;
  });
}

EKC_EXPORT int32_t EKC_CALL ekcListReaders(char** json) {
  if (json == nullptr) return EK_ERROR_INVALID_PARAMETER;
  *json = nullptr;
  return guarded([&] { return handOutJson(ekcore::listReaders(), json); });
}

EKC_EXPORT int32_t EKC_CALL ekcRenderText(const char* cardJson, char** text) {
  if (cardJson == nullptr || text == nullptr) return EK_ERROR_INVALID_PARAMETER;
  *text = nullptr;
  return guarded([&] {
    const std::optional<Json> json = parsed(cardJson);
    // Malformed text is answered here; well-formed JSON of the wrong shape fails later, inside
    // renderText, with the same status.
    if (!json) return EK_ERROR_INVALID_DATA;
    *text = ekcore::handOut(ekcore::renderText(*json));
    return *text ? EK_ERROR_SUCCESS : EK_SCARD_E_NO_MEMORY;
  });
}

EKC_EXPORT int32_t EKC_CALL ekcRenderJson(const char* json, uint32_t oneLine, char** text) {
  if (json == nullptr || text == nullptr) return EK_ERROR_INVALID_PARAMETER;
  *text = nullptr;
  return guarded([&] {
    // Takes any well-formed JSON, not just a card's, because renderJson looks at no keys.
    const std::optional<Json> value = parsed(json);
    if (!value) return EK_ERROR_INVALID_DATA;
    *text = ekcore::handOut(ekcore::renderJson(*value, oneLine != 0));
    return *text ? EK_ERROR_SUCCESS : EK_SCARD_E_NO_MEMORY;
  });
}

EKC_EXPORT int32_t EKC_CALL ekcExitStatus(const char* cardJson) {
  if (cardJson == nullptr) return EKC_EXIT_FAILURE;
  // exitStatus can throw, for instance when "authenticity" is not an object; every such case
  // counts as a failure.
  try {
    const std::optional<Json> json = parsed(cardJson);
    return json ? ekcore::exitStatus(*json) : EKC_EXIT_FAILURE;
  } catch (...) {
    return EKC_EXIT_FAILURE;
  }
}

EKC_EXPORT const char* EKC_CALL ekcStatusName(int32_t status) {
  // The name is a string literal, so the pointer outlives the temporary StatusInfo and must not be
  // freed.
  return ekcore::statusInfo(status).name;
}

EKC_EXPORT const char* EKC_CALL ekcStatusText(int32_t status) {
  return ekcore::statusInfo(status).explanation;
}

// Unlike the name and the text above, this line is built for each call and belongs to the caller,
// who frees it with ekcFree; null when it could not be made.
EKC_EXPORT char* EKC_CALL ekcDescribeStatus(int32_t status) {
  try {
    return ekcore::handOut(ekcore::describeStatus(status));
  } catch (...) {
    return nullptr;
  }
}

EKC_EXPORT int32_t EKC_CALL ekcLoadTrust(const char* const* paths, int32_t count,
                                         EkvTrust** trust, char** error, int32_t* failedPath) {
  // A null paths is accepted only together with a count of 0.
  if (trust == nullptr || count < 0 || (count > 0 && paths == nullptr)) {
    return EK_ERROR_INVALID_PARAMETER;
  }
  *trust = nullptr;
  if (error) *error = nullptr;
  return guarded([&] {
    std::vector<std::string> list;
    for (int32_t i = 0; i < count; ++i) {
      // The whole list is checked and copied before anything is loaded, so a null entry leaves
      // *trust null.
      if (paths[i] == nullptr) return EK_ERROR_INVALID_PARAMETER;
      list.emplace_back(paths[i]);
    }
    ekcore::TrustAnchors anchors;
    std::string problem;
    size_t failed = 0;
    // The status of load goes out unchanged, so a failure here is an EKV_ value, while argument
    // and memory errors are EK_ ones.
    const int32_t status = anchors.load(list, problem, &failed);
    if (status != EKV_OK) {
      // Both outputs are optional. The problem text is a copy for ekcFree, and failedPath is an
      // index into paths.
      if (error) *error = ekcore::handOut(problem);
      if (failedPath) *failedPath = static_cast<int32_t>(failed);
      return status;
    }
    *trust = anchors.release();
    return EKV_OK;
  });
}

EKC_EXPORT void EKC_CALL ekcFreeTrust(EkvTrust* trust) { ekvTrustFree(trust); }

EKC_EXPORT int32_t EKC_CALL ekcResultJson(const EkvResult* result, char** json) {
  if (result == nullptr || json == nullptr) return EK_ERROR_INVALID_PARAMETER;
  return guarded([&] {
    *json = ekcore::handOut(ekcore::renderJson(ekcore::tripleJson(*result)));
    return *json ? EK_ERROR_SUCCESS : EK_SCARD_E_NO_MEMORY;
  });
}

}  // extern "C"

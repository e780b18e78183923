// SPDX-License-Identifier: Apache-2.0
#include "Trust.h"

#include "TextEncoding.h"

namespace ekcore {

// Builds one set of trust anchors from a list of paths and owns it until release() hands it on or
// the destructor frees it.
TrustAnchors::~TrustAnchors() { ekvTrustFree(trust_); }

EkvTrust* TrustAnchors::release() {
  EkvTrust* trust = trust_;
  // Cleared so that the destructor does not free what the caller now owns.
  trust_ = nullptr;
  return trust;
}

int32_t TrustAnchors::load(const std::vector<std::string>& paths, std::string& error,
                           size_t* failedPath) {
  if (paths.empty()) return EKV_OK;
  if (const int32_t status = ekvTrustCreate(&trust_)) {
    error = ekvTrustPathProblem(status);
    return status;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // The first failing path ends the load; the set stays owned here.
    if (const int32_t status = ekvTrustAddPath(trust_, path.c_str(), nullptr)) {
      if (failedPath) *failedPath = i;
      error = "trust anchors " + pathText(path) + ": " + ekvTrustPathProblem(status);
      return status;
    }
  }
  return EKV_OK;
}

}  // namespace ekcore

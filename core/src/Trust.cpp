#include "Trust.h"

#include "TextEncoding.h"

namespace ekcore {

TrustAnchors::~TrustAnchors() { ekvTrustFree(trust_); }

EkvTrust* TrustAnchors::release() {
  EkvTrust* trust = trust_;
  trust_ = nullptr;
  return trust;
}

int32_t TrustAnchors::load(const std::vector<std::string>& paths, std::string& error) {
  if (paths.empty()) return EKV_OK;
  if (const int32_t status = ekvTrustCreate(&trust_)) {
    error = ekvTrustPathProblem(status);
    return status;
  }
  for (const std::string& path : paths) {
    if (const int32_t status = ekvTrustAddPath(trust_, path.c_str(), nullptr)) {
      error = "trust anchors " + displayText(path) + ": " + ekvTrustPathProblem(status);
      return status;
    }
  }
  return EKV_OK;
}

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The trust anchors of --trust, loaded before the card is read (interface used by other faces).

#include <string>
#include <vector>

#include "eKestrelVerify.h"

namespace ekcore {

class TrustAnchors {
 public:
  TrustAnchors() = default;
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  // 0 on success, else the eKestrelVerify status and in error what is wrong with which path.
  // No paths: no anchors (get() is null).
  // failedPath, when given, receives the index of the path that failed.
  int32_t load(const std::vector<std::string>& paths, std::string& error,
               size_t* failedPath = nullptr);
  const EkvTrust* get() const { return trust_; }
  // Hands the set to the caller, who frees it with ekvTrustFree.
  EkvTrust* release();

 private:
  EkvTrust* trust_ = nullptr;
};

}  // namespace ekcore

#pragma once

// --verify: the three file triples checked with eKestrelVerify, and their report as text lines
// and as the JSON object "authenticity".

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "eKestrelVerify.h"

namespace ekread {

// The trust anchors of --trust, loaded before the card is read.
class TrustAnchors {
 public:
  TrustAnchors() = default;
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  // Empty on success, else what is wrong with which path. No paths: no anchors (get() is null).
  std::string load(const std::vector<std::string>& paths);
  const EkvTrust* get() const { return trust_; }

 private:
  EkvTrust* trust_ = nullptr;
};

enum class Verdict { Genuine, NotGenuine, Unverified };

struct Authenticity {
  bool trustGiven = false;
  std::array<EkvResult, 3> triples{};  // types 1, 2 and 3
};

// Reads the triples of types 1 to 3 from the selected reader's card and checks each. On a
// failed read returns the status and sets failedType; 0 when all three were checked.
int32_t readAuthenticity(const EkvTrust* trust, Authenticity& authenticity, int32_t& failedType);

Verdict verdictOf(const Authenticity& authenticity);

// One line per triple and a verdict line.
void writeAuthenticityText(std::ostream& out, const Authenticity& authenticity);
// The member "authenticity" of the JSON report, indented for its top level, without a comma.
std::string authenticityJson(const Authenticity& authenticity);

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The check of one triple: which signature forms fit the E-file and the certificate's key, the
// verdict, and the certificate's facts. Everything cryptographic goes through Crypto.h.

#include <string>
#include <vector>

#include "Crypto.h"
#include "eKestrelVerify.h"

namespace ekverify {

struct TripleCheck {
  int32_t signature = EKV_SIGNATURE_INVALID;
  int32_t chain = EKV_CHAIN_NOT_CHECKED;
  int32_t weak = 0;
  int32_t period = EKV_PERIOD_UNKNOWN;
  std::string algorithm;
  std::string hash;
  std::string encoding;
  std::string signatureDetail;
  std::string chainDetail;
  bool hasCertificate = false;
  CertificateFacts certificate;
};

// anchors null: the chain is not checked. now: seconds since 1970 UTC, for the period, which is
// the first of the signer's and then its issuers' periods (a trusted chain's) that is not current.
TripleCheck checkTriple(ByteView signedData, ByteView signature, ByteView certificateValue,
                        const AnchorSet* anchors, int64_t now);

// "2026-01-31T12:00:00Z"
std::string isoTime(int64_t secondsSinceEpoch);

}  // namespace ekverify

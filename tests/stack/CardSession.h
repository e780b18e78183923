// SPDX-License-Identifier: Apache-2.0
#pragma once

// A PC/SC client of the tests' own, through pcsc-lite: connects to a reader and speaks the
// registration card's commands, independent of the library under test.

#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stacktest {

using ByteVector = std::vector<uint8_t>;

struct Exchange {
  LONG result = SCARD_S_SUCCESS;
  ByteVector response;  // data and status word

  uint16_t statusWord() const;
};

std::string pcscCode(LONG result);

class CardSession {
 public:
  explicit CardSession(const std::string& reader);
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  LONG connect(DWORD preferredProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  DWORD protocol() const { return protocol_; }
  ByteVector atr() const;

  // SCardTransmit calls made so far.
  int transmits() const { return transmits_; }

  // One SCardTransmit, as it stands.
  Exchange transmit(const ByteVector& command) const;
  // A command with its response data: the Le byte 00 under T=1; under T=0 the data announced
  // by 61xx are fetched with GET RESPONSE.
  Exchange command(ByteVector command) const;

  // SELECT FILE, then READ BINARY with the offset data object until the size the FCP gives.
  // Empty on success, else what went wrong.
  std::string readFile(uint16_t fileId, ByteVector& content) const;

 private:
  std::string reader_;
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
  bool connected_ = false;
  mutable int transmits_ = 0;
};

// 00 A4 04 04 10 and the registration application's identifier.
ByteVector selectApplication();
ByteVector selectFile(uint16_t fileId);
ByteVector readBinary(uint16_t offset);

}  // namespace stacktest

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>

#include "base/Bytes.h"
#include "base/Types.h"
#include "platform/Kernel.h"
#include "platform/Pcsc.h"
#include "reader/Device.h"

// Results of the exchange: 0 for 90 00 (62 82 counts as 90 00), a PC/SC code when the unit did
// not travel, or kCardStatus OR the status word for any other answer of the card.
constexpr int32_t kCardStatus = static_cast<int32_t>(0xE0100000);
constexpr bool isCardStatus(int32_t result) {
  return (static_cast<uint32_t>(result) & 0xE0100000u) == 0xE0100000u;
}

// Encodes ISO/IEC 7816-4 command units, hands them to transmit() and evaluates the answer:
// follows 61xx with GET RESPONSE, repeats a receive() once on 6Cxx and maps the status word.
// One command at a time; the response data stay in response() until the next command.
class APDU : public Device {
 public:
  static constexpr int32_t kBlockSize = 65536;
  static constexpr int32_t kMaxCommandData = 8192;
  // A card answering 61xx for ever is given up on after this many GET RESPONSE commands; 256
  // fetches of 256 bytes cover the largest response a command can expect.
  static constexpr int32_t kMaxGetResponses = 256;

  APDU();
  ~APDU() override;

  virtual int32_t maxCommandLength();
  virtual int32_t maxResponseLength();
  // Sends commandLength bytes and receives the response unit (data, SW1, SW2). On entry
  // *responseCapacity is the room in response, on return the number of bytes received.
  // Returns 0 or a PC/SC code.
  virtual int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                           pcsc::Dword* responseCapacity) = 0;
  // The semaphore's wait result unchanged: kernel::kWaitObject0 or kernel::kWaitTimeout.
  virtual uint32_t lock(uint32_t timeoutMs);
  virtual bool unlock();

  // Case 3: lc data bytes, 1 <= lc <= 8192, no response data expected.
  int32_t send(byte cla, byte ins, byte p1, byte p2, int32_t lc, const byte* data);
  // Case 2 (lc 0, data may be null) or case 4, 0 <= lc <= 8192. On entry *length is the expected
  // response length (1 ... 65536) and the room in out; on return the number of response data
  // bytes, cut to the room when out is given. With out null the data stay in response().
  // After a failed transmission *length is the room (with out) or 65534 (without), so that a
  // caller who tests a minimum length before the result still passes the PC/SC code on.
  int32_t transceive(byte cla, byte ins, byte p1, byte p2, int32_t lc, const byte* data,
                     int32_t* length, byte* out);
  // Case 2 with *length expected bytes; a 6Cxx answer repeats the command once with Le xx.
  int32_t receive(byte cla, byte ins, byte p1, byte p2, int32_t* length, byte* out);
  // The response data of the last exchange.
  const byte* response() const { return responseBuffer_.get(); }

  const byte* header() const { return header_; }
  const Bytes& commandData() const { return commandData_; }
  int32_t responseLength() const { return responseLength_; }
  uint32_t protocol() const { return protocol_; }
  // Status word of the last exchange whose transmission succeeded; 0xFFFF before the first.
  uint16_t statusWord() const { return statusWord_; }

 protected:
  // Encodes header, commandData and Le (responseLength) into commandBuffer; returns the size.
  int32_t buildCommand();
  int32_t exchange();

  byte header_[4] = {0, 0, 0, 0};
  Bytes commandData_;
  std::unique_ptr<byte[]> commandBuffer_;
  std::unique_ptr<byte[]> responseBuffer_;
  // Le before an exchange; the number of response data bytes after it.
  int32_t responseLength_ = 0;
  // 0 none, 1 T=0, 2 T=1; written by the reader.
  uint32_t protocol_ = 0;
  uint16_t statusWord_ = 0xFFFF;
  kernel::Handle semaphore_ = nullptr;

 private:
  static void clearWritten(byte* block, int32_t& written);
  // Appends the Le field the command needs after n bytes; returns the new size.
  int32_t appendLe(byte* unit, int32_t n, int32_t lc);
  void setHeader(byte cla, byte ins, byte p1, byte p2);
  // One unit out and its answer in, without following 61xx; 0 or the transmission failure.
  int32_t exchangeOnce();
  // 0, or the PC/SC result of a GET RESPONSE whose transmission failed.
  int32_t fetchRemainingResponse();
  int32_t statusResult() const;
  int32_t copyResponse(int32_t* length, byte* out, int32_t result);

  // How far from its start each block may hold non-zero bytes; nothing lies past that.
  int32_t commandWritten_ = 0;
  int32_t responseWritten_ = 0;
};

// SPDX-License-Identifier: Apache-2.0
#include "reader/APDU.h"

#include <cstring>

namespace {

constexpr uint16_t kSuccessWord = 0x9000;
constexpr uint16_t kEndOfFileWord = 0x6282;
constexpr byte kGetResponse = 0xC0;

// The mask is 0x6F00, so 71xx, E1xx and F1xx count as 61xx too (and likewise for 6Cxx).
bool isMoreData(uint16_t statusWord) { return (statusWord & 0x6F00) == 0x6100; }
bool isWrongLength(uint16_t statusWord) { return (statusWord & 0x6F00) == 0x6C00; }

// SW2 of a 61xx or 6Cxx answer as a length; 00 stands for 256.
int32_t announcedLength(uint32_t value) {
  int32_t length = static_cast<int32_t>(value & 0xFF);
  return length == 0 ? 256 : length;
}

bool isExpectedLength(const int32_t* length) {
  return length != nullptr && *length >= 1 && *length <= APDU::kBlockSize;
}

bool isCommandData(int32_t lc, const byte* data, int32_t minimum) {
  return lc >= minimum && lc <= APDU::kMaxCommandData && (lc == 0 || data != nullptr);
}

std::unique_ptr<byte[]> zeroedBlock() { return std::unique_ptr<byte[]>(new byte[APDU::kBlockSize]()); }

}  // namespace

APDU::APDU()
    : commandBuffer_(zeroedBlock()),
      responseBuffer_(zeroedBlock()),
      semaphore_(kernel::createSemaphore(1, 1)) {}

APDU::~APDU() {
  if (semaphore_ != nullptr) kernel::closeHandle(semaphore_);
}

int32_t APDU::maxCommandLength() { return kBlockSize; }
int32_t APDU::maxResponseLength() { return kBlockSize; }

uint32_t APDU::lock(uint32_t timeoutMs) { return kernel::waitForSingleObject(semaphore_, timeoutMs); }
bool APDU::unlock() { return kernel::releaseSemaphore(semaphore_, 1); }

int32_t APDU::send(byte cla, byte ins, byte p1, byte p2, int32_t lc, const byte* data) {
  if (!isCommandData(lc, data, 1)) return pcsc::kInvalidParameter;
  setHeader(cla, ins, p1, p2);
  commandData_.define(data, lc);
  responseLength_ = 0;
  return exchange();
}

int32_t APDU::transceive(byte cla, byte ins, byte p1, byte p2, int32_t lc, const byte* data,
                         int32_t* length, byte* out) {
  if (!isCommandData(lc, data, 0) || !isExpectedLength(length)) return pcsc::kInvalidParameter;
  setHeader(cla, ins, p1, p2);
  commandData_.define(data, lc);
  responseLength_ = *length;
  return copyResponse(length, out, exchange());
}

int32_t APDU::receive(byte cla, byte ins, byte p1, byte p2, int32_t* length, byte* out) {
  if (!isExpectedLength(length)) return pcsc::kInvalidParameter;
  setHeader(cla, ins, p1, p2);
  commandData_.clear();
  responseLength_ = *length;
  int32_t result = exchange();
  // Once only, and only for the card's own answer: after a failed transmission the status word
  // is still that of an earlier command.
  if (isCardStatus(result) && isWrongLength(statusWord_)) {
    responseLength_ = announcedLength(static_cast<uint32_t>(result));
    result = exchange();
  }
  return copyResponse(length, out, result);
}

void APDU::setHeader(byte cla, byte ins, byte p1, byte p2) {
  header_[0] = cla;
  header_[1] = ins;
  header_[2] = p1;
  header_[3] = p2;
}

// Both blocks read as zero past what the last exchange put into them. Instead of filling the
// whole 64 KiB before each exchange, each block keeps how far from its start it may hold
// non-zero bytes, and only that much is cleared.
void APDU::clearWritten(byte* block, int32_t& written) {
  if (written > 0) std::memset(block, 0, static_cast<size_t>(written));
  written = 0;
}

int32_t APDU::buildCommand() {
  byte* unit = commandBuffer_.get();
  clearWritten(unit, commandWritten_);
  std::memcpy(unit, header_, sizeof header_);
  int32_t n = 4;
  const int32_t lc = static_cast<uint16_t>(commandData_.length());
  if (lc > 0) {
    if (lc < 256 && responseLength_ <= 256) {
      unit[n++] = static_cast<byte>(lc);
    } else {
      unit[n++] = 0x00;
      unit[n++] = static_cast<byte>(lc >> 8);
      unit[n++] = static_cast<byte>(lc);
      // An extended Le field reads 00 00 for 65536; 256 would come out as 01 00.
      if (responseLength_ == 256) responseLength_ = kBlockSize;
    }
    std::memcpy(unit + n, commandData_.data(), static_cast<size_t>(lc));
    n += lc;
  }
  n = appendLe(unit, n, lc);
  commandWritten_ = n;
  return n;
}

int32_t APDU::appendLe(byte* unit, int32_t n, int32_t lc) {
  // Under T=0 a command with data carries no Le: the card announces its data with 61xx.
  if (responseLength_ == 0 || (lc > 0 && (protocol_ & pcsc::kProtocolT1) == 0)) return n;
  if (lc < 256 && responseLength_ <= 256) {
    unit[n++] = static_cast<byte>(responseLength_);
    return n;
  }
  if (lc == 0) unit[n++] = 0x00;
  const int32_t le = responseLength_ == kBlockSize ? 0 : responseLength_;
  unit[n++] = static_cast<byte>(le >> 8);
  unit[n++] = static_cast<byte>(le);
  return n;
}

// After a failed transmission the whole block counts as received, so that responseLength reads
// 65534: callers that test for a minimum response length before passing a failure on then pass
// the PC/SC code on unchanged (a card pulled out must surface as SCARD_W_REMOVED_CARD, not as an
// unsupported card). An answer without a complete status word did not arrive either: it is
// reported as SCARD_F_COMM_ERROR, which is also what stands for an answer larger than the room.
// The platform writes no more than the length it reports; after a failure nobody knows how much
// it wrote, so the whole block is cleared before the next exchange.
int32_t APDU::exchangeOnce() {
  const int32_t n = buildCommand();
  byte* answer = responseBuffer_.get();
  clearWritten(answer, responseWritten_);
  pcsc::Dword received = kBlockSize;
  int32_t result = transmit(commandBuffer_.get(), static_cast<pcsc::Dword>(n), answer, &received);
  if (result == 0 && (received < 2 || received > static_cast<pcsc::Dword>(kBlockSize))) {
    result = pcsc::kCommError;
  }
  if (result != 0) {
    responseWritten_ = kBlockSize;
    responseLength_ = kBlockSize - 2;
    return result;
  }
  responseWritten_ = static_cast<int32_t>(received);
  responseLength_ = static_cast<int32_t>(received) - 2;
  statusWord_ = static_cast<uint16_t>(answer[responseLength_] << 8 | answer[responseLength_ + 1]);
  if (statusWord_ == kEndOfFileWord) statusWord_ = kSuccessWord;
  return 0;
}

int32_t APDU::exchange() {
  int32_t result = exchangeOnce();
  if (result == 0) result = fetchRemainingResponse();
  return result != 0 ? result : statusResult();
}

// GET RESPONSE on the command's logical channel for as long as the card answers 61xx, each one
// replacing the response block; a GET RESPONSE answered 6Cxx is repeated once with Le xx. A
// failed transmission ends the chain with its own PC/SC result: the card was pulled or the
// reader went away, which the 61xx answer still in statusWord would hide.
int32_t APDU::fetchRemainingResponse() {
  for (int32_t fetched = 0; fetched < kMaxGetResponses && isMoreData(statusWord_); ++fetched) {
    setHeader(commandBuffer_[0] & 0x03, kGetResponse, 0x00, 0x00);
    commandData_.clear();
    responseLength_ = announcedLength(statusWord_);
    int32_t result = exchangeOnce();
    if (result == 0 && isWrongLength(statusWord_)) {
      responseLength_ = announcedLength(statusWord_);
      result = exchangeOnce();
    }
    if (result != 0) return result;
  }
  return 0;
}

int32_t APDU::statusResult() const {
  return statusWord_ == kSuccessWord ? 0 : (kCardStatus | statusWord_);
}

int32_t APDU::copyResponse(int32_t* length, byte* out, int32_t result) {
  if (out == nullptr || *length == 0 ||
      static_cast<uint32_t>(*length) >= static_cast<uint32_t>(responseLength_)) {
    *length = responseLength_;
  }
  if (out != nullptr && out != responseBuffer_.get()) {
    std::memcpy(out, responseBuffer_.get(), static_cast<size_t>(*length));
  }
  return result;
}

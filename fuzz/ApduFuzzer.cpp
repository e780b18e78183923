// SPDX-License-Identifier: Apache-2.0
// Commands through the APDU exchange, every answer of the card taken from the input.
//
// Input: one byte with the connection's protocol (low two bits: none, T=0, T=1, both bits), then
// commands until the input ends. A command is
//   kind     low two bits: send, transceive, receive (3 is transceive too); bit 2: no output
//            buffer; bits 3-4 are added to the expected length, to reach just past its limits
//   CLA INS P1 P2
//   lc       two bytes; 4 is subtracted, so that negative counts occur
//   length   two bytes; the expected response length, see bits 3-4 of kind
// and every unit the exchange transmits takes the next answer from the input:
//   head     bit 7: the transmission fails with one of the codes below (low four bits);
//            bit 6: the platform reports a length other than the answer's (two bytes follow,
//            bit 0 adds 65536, so that lengths beyond the block occur)
//   size     two bytes, then that many bytes of answer (data, SW1, SW2)
// An input that has run out fails every further transmission, as a card that went mute.

#include <algorithm>
#include "FuzzInput.h"
#include "GuardedRoom.h"
#include "platform/Pcsc.h"
#include "reader/APDU.h"

namespace {

using fuzz::FuzzInput;

constexpr int32_t kTransmissionFailures[] = {
    pcsc::kNotTransacted, pcsc::kWarnRemovedCard, pcsc::kWarnResetCard, pcsc::kCommError,
    pcsc::kInvalidHandle, pcsc::kInsufficientBuffer, pcsc::kNoSmartcard, pcsc::kTimeout,
    pcsc::kProtoMismatch, pcsc::kInvalidParameter, pcsc::kReaderUnavailable, pcsc::kNoService,
    pcsc::kInternalError, pcsc::kNoMemory, pcsc::kWarnUnresponsiveCard, pcsc::kInvalidValue};

// One exchange for the whole run: its two 64 KiB blocks are cleared before every exchange
// anyway, so a fresh one per input would only cost their allocation. Each input starts it over
// with the state a new one has.
class FuzzApdu : public APDU {
 public:
  void start(FuzzInput& input) {
    input_ = &input;
    protocol_ = input.byte() & 0x3;
    statusWord_ = 0xFFFF;
    responseLength_ = 0;
    commandData_.clear();
    transmits_ = 0;
  }

  int32_t transmits() const { return transmits_; }

  int32_t transmit(const byte*, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    ++transmits_;
    fuzz::check(commandLength >= 4 && commandLength <= static_cast<pcsc::Dword>(kBlockSize),
                "command unit of impossible size");
    fuzz::check(*responseCapacity == static_cast<pcsc::Dword>(kBlockSize),
                "room for the answer other than the block");
    FuzzInput& input = *input_;
    if (input.empty()) return pcsc::kNotTransacted;
    const uint8_t head = input.byte();
    if ((head & 0x80) != 0) return kTransmissionFailures[head & 0x0F];
    pcsc::Dword reported = 0;
    const bool lies = (head & 0x40) != 0;
    if (lies) reported = input.u16() + ((head & 0x1) != 0 ? 0x10000u : 0u);
    const size_t size = input.copyTo(response, input.u16());
    *responseCapacity = lies ? reported : static_cast<pcsc::Dword>(size);
    return 0;
  }

 private:
  FuzzInput* input_ = nullptr;
  int32_t transmits_ = 0;
};

bool isKnownResult(int32_t result) {
  return result == 0 || isCardStatus(result) ||
         (static_cast<uint32_t>(result) & 0xFFFFFF00u) == 0x80100000u;
}

// The data of every command, filled once: their bytes do not matter to the exchange. A command's
// data are the last lc bytes of the block, so that a read past them meets the block's redzone.
struct CommandData {
  uint8_t bytes[APDU::kMaxCommandData + 16];
  CommandData() {
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i);
  }
  const byte* last(int32_t lc) const {
    if (lc <= 0) return nullptr;
    return bytes + sizeof bytes - std::min(static_cast<size_t>(lc), sizeof bytes);
  }
};
const CommandData commandData;

void runCommand(FuzzApdu& apdu, FuzzInput& input) {
  const uint8_t kind = input.byte();
  const byte cla = input.byte(), ins = input.byte(), p1 = input.byte(), p2 = input.byte();
  const int32_t lc = static_cast<int32_t>(input.u16()) - 4;
  const int32_t expected = static_cast<int32_t>(input.u16()) + ((kind >> 3) & 0x3) - 1;
  const bool withOut = (kind & 0x4) == 0;
  const byte* dataPointer = commandData.last(lc);

  const int32_t transmitsBefore = apdu.transmits();
  int32_t length = expected;
  // Exactly the room the caller says it has, so that a copy beyond it is caught.
  static fuzz::GuardedRoom room(APDU::kBlockSize + 4);
  byte* const out = withOut ? room.take(static_cast<size_t>(std::max(expected, 1))) : nullptr;
  int32_t result;
  bool validArguments;
  switch (kind & 0x3) {
    case 0:
      result = apdu.send(cla, ins, p1, p2, lc, dataPointer);
      validArguments = lc >= 1 && lc <= APDU::kMaxCommandData;
      break;
    case 2:
      result = apdu.receive(cla, ins, p1, p2, &length, out);
      validArguments = expected >= 1 && expected <= APDU::kBlockSize;
      break;
    default:
      result = apdu.transceive(cla, ins, p1, p2, lc, dataPointer, &length, out);
      validArguments = lc >= 0 && lc <= APDU::kMaxCommandData && expected >= 1 &&
                       expected <= APDU::kBlockSize;
      break;
  }

  fuzz::check(isKnownResult(result), "result that is neither success, card status nor PC/SC code");
  if (!validArguments) {
    fuzz::check(result == pcsc::kInvalidParameter, "arguments outside the limits were accepted");
    fuzz::check(apdu.transmits() == transmitsBefore, "arguments outside the limits were sent");
    return;
  }
  fuzz::check(apdu.transmits() > transmitsBefore, "a valid command was not sent");
  fuzz::check(apdu.header()[1] == ins || apdu.header()[1] == 0xC0,
              "the last unit sent was neither the command nor GET RESPONSE");
  if (result == 0) fuzz::check(apdu.statusWord() == 0x9000, "success without its status word");
  if (isCardStatus(result)) {
    fuzz::check((static_cast<uint32_t>(result) & 0xFFFF) == apdu.statusWord(),
                "a card status other than the last status word");
  }
  fuzz::check(apdu.responseLength() >= 0 && apdu.responseLength() <= APDU::kBlockSize - 2,
              "response length outside the block");
  if ((kind & 0x3) == 0) return;
  if (withOut) {
    fuzz::check(length >= 0 && length <= expected, "more data reported than the room holds");
  } else {
    fuzz::check(length == apdu.responseLength(), "length other than the data in the block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzApdu apdu;
  FuzzInput input(data, size);
  apdu.start(input);
  const uint32_t protocol = apdu.protocol();
  while (!input.empty()) runCommand(apdu, input);
  fuzz::check(apdu.protocol() == protocol, "the exchange changed the connection's protocol");
  return 0;
}

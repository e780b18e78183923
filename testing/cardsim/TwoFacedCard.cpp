// SPDX-License-Identifier: Apache-2.0
#include "cardsim/TwoFacedCard.h"

namespace cardsim {
namespace {

// SELECT with P1 04: by application identifier, the start of every session of a reader.
bool selectsTheApplication(const ByteVector& command) {
  return command.size() >= 4 && (command[0] & 0xFC) == 0x00 && command[1] == 0xA4 &&
         command[2] == 0x04;
}

}  // namespace

void TwoFacedCard::reset() {
  first_.reset();
  later_.reset();
}

ByteVector TwoFacedCard::transmit(const ByteVector& command, Protocol protocol) {
  ByteVector answer;
  transmitInto(command, protocol, answer);
  return answer;
}

void TwoFacedCard::transmitInto(const ByteVector& command, Protocol protocol, ByteVector& answer) {
  if (selectsTheApplication(command)) ++selections_;
  face().transmitInto(command, protocol, answer);
}

}  // namespace cardsim

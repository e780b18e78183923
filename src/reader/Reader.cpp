// SPDX-License-Identifier: Apache-2.0
#include "reader/Reader.h"

// Supplies the defaults a concrete reader may override; connect() and reconnect() both lead to the
// subclass's open() and differ in the arguments they choose.
Reader::Reader(pcsc::Context context, const char* name, int32_t index)
    : context_(context), index_(index) {
  name_.assign(name);
}

String& Reader::description() { return descriptionText_; }

// An unreadable state counts as no card, provided state() then returns kStateMute without the
// present bit.
bool Reader::isCardPresent() { return (state() & pcsc::kStatePresent) != 0; }

int32_t Reader::connect(uint32_t shareMode, uint32_t preferredProtocols) {
  return open(shareMode, preferredProtocols, pcsc::kResetCard);
}

int32_t Reader::reconnect(uint32_t initialization) {
  return open(shareMode_, protocol_, initialization);
}

int32_t Reader::readState(uint32_t* state) {
  *state = this->state();
  return 0;
}

int32_t Reader::renewContext() { return kErrorNotSupported; }

void Reader::reserved1(uint32_t) {}
void Reader::reserved2(uint32_t) {}

int32_t Reader::cardSerial(uint32_t*) { return kErrorNotSupported; }

// SPDX-License-Identifier: Apache-2.0
#include "reader/PcscReader.h"

#include <algorithm>

#include "base/Bytes.h"
#include "platform/Kernel.h"
#include "reader/NameRules.h"
#include "reader/ResultText.h"

namespace {

// Drives one card slot through the PC/SC resource manager. The constructor derives interfaces and
// length limit from the name; open() then checks the slot and either reconnects the held handle or
// connects afresh. Both ways end in selectPci(), which sets the protocol header that transmit()
// passes along with the command units built by the base class. State queries use a record of their
// own, while waitForChange() carries its last seen state from call to call in watchRecord_. A
// handle depends on its context, so it is given up first.
struct ModelRule {
  NameRule interfaces;  // the name starts with interfaces.text
  int32_t maxLength;
};

// First matching prefix decides; any other name is a contact reader without a length limit.
const ModelRule kModels[] = {
    {{"QAV USB", 0x9, {}}, 65536},
    {{"ACG RFID", 0x2, {}}, 240},
    {{"IE Smart", 0x1, {}}, 127},
    {{"OMNIKEY", 0x1, {{"-CL", 0x2}}}, 65536},
    {{"id3 Semiconductors Contactless", 0x2, {}}, 65536},
    {{"SCM Microsystems Inc. SCR331-DI", 0x3, {}}, 65536},
    {{"Duali", 0x3, {{"Contact Reader", 0x1}, {"Contactless Reader", 0x2}}}, 65536},
};

// A reconnect passes this value on as it stands; connectFresh() cuts it down to the T=0 and T=1
// bits, 0x3.
constexpr uint32_t kAtrReconnectProtocols = 0x83;
constexpr uint32_t kAtrRetryDelayMs = 125;
constexpr pcsc::Dword kAtrRoom = 64;

// pcsc-lite numbers the raw protocol differently from Windows, whose value callers pass.
pcsc::Dword platformProtocols(uint32_t protocols) {
  return protocols == pcsc::kProtocolRaw ? pcsc::kPlatformProtocolRaw : protocols;
}

}  // namespace

PcscReader::PcscReader(pcsc::Context context, const char* name, int32_t index)
    : Reader(context, name, index), watchRecord_() {
  interfaces_ = 0x1;
  // The record borrows the text of name_, so name_ must not be reassigned while the reader lives.
  watchRecord_.szReader = name_.text();
  watchRecord_.pvUserData = this;
  watchRecord_.dwCurrentState = pcsc::kStateUnaware;
  classify();
}

PcscReader::~PcscReader() {
  disconnect(pcsc::kLeaveCard);
  if (context_ != 0) {
    pcsc::releaseContext(context_);
    context_ = 0;
  }
}

void PcscReader::classify() {
  for (const ModelRule& model : kModels) {
    if (!name_.startsWith(model.interfaces.text)) continue;
    // "OMNIKEY CardMan 5x21-CL" matches the OMNIKEY prefix and then "-CL", which turns 0x1 into
    // 0x2; without "-CL" it stays 0x1.
    interfaces_ = refinedValue(model.interfaces, name_.text());
    maxLength_ = model.maxLength;
    return;
  }
}

int32_t PcscReader::maxCommandLength() { return maxLength_; }
int32_t PcscReader::maxResponseLength() { return maxLength_ + 1; }

int32_t PcscReader::transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                             pcsc::Dword* responseCapacity) {
  return pcsc::transmit(cardHandle_, sendPci_, command, commandLength, response,
                        responseCapacity);
}

String& PcscReader::description() {
  // Whatever text was stored first is kept, the text of a failure included; the attribute is asked
  // for again only while the text is empty.
  if (descriptionText_.length() != 0) return descriptionText_;
  Bytes value;
  const int32_t result = getAttribute(pcsc::kAttrVendorIfdType, &value);
  if (result != 0) {
    descriptionText_.assign(resultText(result));
  } else {
    descriptionText_.assign(value.data(), value.length());
  }
  return descriptionText_;
}

// A handle already held would be overwritten without being disconnected, so call this only on a
// reader that holds none.
int32_t PcscReader::adoptConnection(pcsc::Handle handle, pcsc::Dword activeProtocol) {
  cardHandle_ = handle;
  protocol_ = static_cast<uint32_t>(activeProtocol);
  selectPci();
  return 0;
}

// Must follow each change of protocol_, or transmit() would send with the header of the previous
// protocol. Anything but T=0 or T=1 becomes 0, which disconnect() takes as the sign of a raw
// connection.
void PcscReader::selectPci() {
  if (protocol_ == pcsc::kProtocolT0) {
    sendPci_ = pcsc::t0Pci();
  } else if (protocol_ == pcsc::kProtocolT1) {
    sendPci_ = pcsc::t1Pci();
  } else {
    protocol_ = 0;
    sendPci_ = nullptr;
  }
}

int32_t PcscReader::queryState(pcsc::Dword timeoutMs, uint32_t* eventState) {
  *eventState = 0;
  // A reader whose context could not be renewed holds none; asking with 0 would mean nothing.
  if (context_ == 0) return pcsc::kInvalidHandle;
  // A separate record that claims to know nothing gets the current state at once and leaves the
  // state remembered for waitForChange() alone.
  pcsc::ReaderState record = {};
  record.szReader = name_.text();
  record.dwCurrentState = pcsc::kStateUnaware;
  const int32_t result = pcsc::getStatusChange(context_, timeoutMs, &record, 1);
  *eventState = static_cast<uint32_t>(record.dwEventState);
  return result;
}

int32_t PcscReader::open(uint32_t shareMode, uint32_t preferredProtocols,
                         uint32_t initialization) {
  atr_.clear();
  if (context_ == 0 || name_.length() == 0) return pcsc::kUnknownReader;
  uint32_t eventState = 0;
  const int32_t result = queryState(1, &eventState);
  if (result != 0) return result;
  // A raw connection talks to the reader itself and is therefore allowed with an empty slot.
  if (preferredProtocols != pcsc::kProtocolRaw && (eventState & pcsc::kStatePresent) == 0) {
    return pcsc::kNoSmartcard;
  }
  if (cardHandle_ != 0) {
    pcsc::Dword active = 0;
    if (pcsc::reconnect(cardHandle_, shareMode, platformProtocols(preferredProtocols),
                        initialization, &active) == 0) {
      shareMode_ = shareMode;
      protocol_ = static_cast<uint32_t>(active);
      selectPci();
      return 0;
    }
    // The fresh connection below replaces the handle; left open, the old one would hold one of
    // the few connections the resource manager grants a reader until the library is unloaded.
    pcsc::disconnect(cardHandle_, pcsc::kLeaveCard);
    cardHandle_ = 0;
  }
  // Ends a status wait still pending on this context; a waitForChange() interrupted this way
  // returns the platform's code and forgets its known state.
  pcsc::cancel(context_);
  return connectFresh(shareMode, preferredProtocols);
}

int32_t PcscReader::connectFresh(uint32_t shareMode, uint32_t preferredProtocols) {
  const pcsc::Dword protocols = preferredProtocols == pcsc::kProtocolRaw
                                    ? pcsc::kPlatformProtocolRaw
                                    : (preferredProtocols & (pcsc::kProtocolT0 | pcsc::kProtocolT1));
  pcsc::Handle handle = 0;
  pcsc::Dword active = 0;
  int32_t result = pcsc::connect(context_, name_.text(), shareMode, protocols, &handle, &active);
  // The card speaks neither requested protocol: one more attempt is made with the raw protocol,
  // and its result is final.
  if (result == pcsc::kProtoMismatch) {
    result = pcsc::connect(context_, name_.text(), shareMode, pcsc::kPlatformProtocolRaw, &handle,
                           &active);
  }
  // The fields are reset together so that isConnected() and the protocol agree; shareMode_ keeps
  // the mode of the last successful connection.
  if (result != 0) {
    cardHandle_ = 0;
    sendPci_ = nullptr;
    protocol_ = 0;
    return result;
  }
  cardHandle_ = handle;
  shareMode_ = shareMode;
  protocol_ = static_cast<uint32_t>(active);
  selectPci();
  return 0;
}

// A raw connection has protocol 0 and is left to the release of the context.
int32_t PcscReader::disconnect(uint32_t disposition) {
  if (protocol_ != 0) pcsc::disconnect(cardHandle_, disposition);
  atr_.clear();
  cardHandle_ = 0;
  sendPci_ = nullptr;
  protocol_ = 0;
  return 0;
}

bool PcscReader::isConnected() { return cardHandle_ != 0; }

// The next waitForChange() measures against this state, and the platform answers at once if the
// slot already differs from it.
void PcscReader::setKnownState(uint32_t state) { watchRecord_.dwCurrentState = state; }

uint32_t PcscReader::state() {
  uint32_t eventState = 0;
  return readState(&eventState) != 0 ? pcsc::kStateMute : eventState;
}

int32_t PcscReader::readState(uint32_t* state) {
  // Only the low 16 bits are state flags; the platform may count card events above them.
  // 0x00050022 is returned as 0x0022, and a failure gives 0.
  const int32_t result = queryState(0, state);
  *state = result != 0 ? 0 : (*state & 0xFFFF);
  return result;
}

// The old handle and context belong to a resource manager that is gone; they are given back
// all the same, so that the platform's client library forgets them.
int32_t PcscReader::renewContext() {
  disconnect(pcsc::kLeaveCard);
  if (context_ != 0) pcsc::releaseContext(context_);
  // Cleared before the new attempt, so that after a failure open() and queryState() refuse to work
  // instead of using a released context.
  context_ = 0;
  watchRecord_.dwCurrentState = pcsc::kStateUnaware;
  pcsc::Context fresh = 0;
  const int32_t result = pcsc::establishContext(&fresh);
  if (result == 0) context_ = fresh;
  return result;
}

int32_t PcscReader::waitForChange(bool* changed, uint32_t* state, uint32_t mask,
                                  uint32_t timeoutMs) {
  // Saved before the wait, because both the comparison and the timeout answer need the state the
  // caller last knew.
  const uint32_t previous = static_cast<uint32_t>(watchRecord_.dwCurrentState);
  int32_t result;
  try {
    result = pcsc::getStatusChange(context_, timeoutMs, &watchRecord_, 1);
  } catch (...) {
    result = pcsc::kTimeout;
  }
  *changed = false;
  // With previous 0x10 (empty), an event state of 0x22 loses its changed bit 0x02 and becomes 0x20
  // (present). Under mask 0x20 that is 0 against 0x20, so *changed is true; a difference outside
  // the mask is remembered but not reported.
  if (result == 0) {
    *state = static_cast<uint32_t>(watchRecord_.dwEventState) & ~pcsc::kStateChanged;
    *changed = (previous & mask) != (*state & mask);
    watchRecord_.dwCurrentState = *state;
    return 0;
  }
  // A timeout is a normal outcome: the old state is returned with *changed false.
  if (result == pcsc::kTimeout) {
    *state = previous;
    return 0;
  }
  // After a failure the remembered state is no longer relied on; the next successful call reports
  // the current one at once. *state is left as the caller had it.
  watchRecord_.dwCurrentState = pcsc::kStateUnaware;
  return result;
}

int32_t PcscReader::cardSerial(uint32_t* serial) {
  *serial = 0;
  int32_t length = 256;
  // FF CA 00 00 is the PC/SC command for the card's UID. With no output buffer the bytes stay in
  // response() and length becomes their number.
  const int32_t result = receive(0xFF, 0xCA, 0x00, 0x00, &length, nullptr);
  if (result != 0) return result;
  // Each step shifts older bytes up and out of the 32 bits: 04 A1 B2 C3 D4 ends as 0xA1B2C3D4. An
  // empty answer leaves 0.
  for (int32_t i = 0; i < length; ++i) *serial = *serial << 8 | response()[i];
  return 0;
}

int32_t PcscReader::getAttribute(uint32_t id, DataContainer* out) {
  if (context_ == 0 || cardHandle_ == 0) return pcsc::kUnknownReader;
  pcsc::AutoAllocated<byte> value(context_);
  pcsc::Dword length = 0;
  const int32_t result = pcsc::getAttribAllocated(cardHandle_, id, value.receiver(), &length);
  if (result != 0) return result;
  out->define(value.get(), static_cast<int32_t>(length));
  return 0;
}

int32_t PcscReader::setAttribute(uint32_t id, DataContainer* value) {
  if (context_ == 0 || name_.length() == 0) return pcsc::kUnknownReader;
  return pcsc::setAttrib(cardHandle_, id, value->data(),
                         static_cast<pcsc::Dword>(value->length()));
}

int32_t PcscReader::control(pcsc::Dword code, const void* in, pcsc::Dword inLength, void* out,
                            pcsc::Dword outLength, pcsc::Dword* returned) {
  return pcsc::control(cardHandle_, code, in, inLength, out, outLength, returned);
}

// The room is set again for each attempt, since the call before may have left a received length of
// 0 in *length.
int32_t PcscReader::readAtrString(byte* buffer, pcsc::Dword* length) {
  *length = kAtrRoom;
  return pcsc::getAttrib(cardHandle_, pcsc::kAttrAtrString, buffer, length);
}

// Under T=1 the value carries the check byte TCK, which is not part of what callers compare; a
// value that ends in 90 00 comes from a reader that appends a status word instead. A value
// shorter than two bytes cannot hold a check byte after TS and is kept whole.
int32_t PcscReader::readAtr() {
  byte buffer[kAtrRoom];
  pcsc::Dword length = 0;
  int32_t result = readAtrString(buffer, &length);
  // Success with no bytes is given one more chance after a short pause.
  if (result == 0 && length == 0) {
    kernel::sleep(kAtrRetryDelayMs);
    result = readAtrString(buffer, &length);
  }
  // The card was reset by someone else, so the connection must be renewed before the value can be
  // read. connect() also clears atr_; if it fails, the reset warning is what the caller gets.
  if (result == pcsc::kWarnResetCard && connect(shareMode_, kAtrReconnectProtocols) == 0) {
    result = readAtrString(buffer, &length);
  }
  if (result != 0) return result;
  int32_t size = static_cast<int32_t>(std::min(length, kAtrRoom));
  const bool endsInSuccess = size >= 2 && buffer[size - 2] == 0x90 && buffer[size - 1] == 0x00;
  // Under T=1 a value of 12 bytes is stored as 11, but one of 12 bytes ending in 90 00 keeps all
  // 12.
  if (protocol_ == pcsc::kProtocolT1 && size >= 2 && !endsInSuccess) --size;
  atr_.define(buffer, size);
  return 0;
}

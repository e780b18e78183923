// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/Bytes.h"
#include "base/DataContainer.h"
#include "base/String.h"
#include "platform/Pcsc.h"
#include "reader/APDU.h"

// A card reader: an APDU exchange that can also connect to the card in its slot, report the
// slot's state, wait for a change and read reader attributes. Results are 0 or a PC/SC code
// unless stated otherwise.
class Reader : public APDU {
 public:
  static constexpr int32_t kErrorNotSupported = 50;

  // Takes ownership of context (released by the subclass that knows how).
  Reader(pcsc::Context context, const char* name, int32_t index);
  ~Reader() override = default;

  // Cached description of the reader; this class reads nothing.
  virtual String& description();
  virtual bool isCardPresent();
  // open() with a reset of the card: reconnects a held connection, else connects afresh.
  virtual int32_t connect(uint32_t shareMode, uint32_t preferredProtocols);
  // open() with the share mode and protocol of the current connection.
  virtual int32_t reconnect(uint32_t initialization);
  virtual int32_t open(uint32_t shareMode, uint32_t preferredProtocols,
                       uint32_t initialization) = 0;
  virtual int32_t disconnect(uint32_t disposition) = 0;
  virtual bool isConnected() = 0;
  virtual void reserved1(uint32_t value);
  virtual void reserved2(uint32_t value);
  virtual void setKnownState(uint32_t state) = 0;
  // The slot's PC/SC event state bits (SCARD_STATE_*), kStateMute when they cannot be read.
  virtual uint32_t state() = 0;
  // The same bits into *state, with the result of asking: 0, or why they could not be read.
  // Here: state(), always 0.
  virtual int32_t readState(uint32_t* state);
  // Gives up the resource manager context, and any card handle made on it, for a fresh one; for
  // when the resource manager stopped or started again since the context was made. 0, or the
  // failure to get a context (the reader then holds none); kErrorNotSupported here.
  virtual int32_t renewContext();
  // Waits up to timeoutMs for a change of the slot's state; *changed tells whether the bits in
  // mask differ from those seen by the previous call.
  virtual int32_t waitForChange(bool* changed, uint32_t* state, uint32_t mask,
                                uint32_t timeoutMs) = 0;
  // The card's identifier, its last four bytes folded into *serial; kErrorNotSupported here.
  virtual int32_t cardSerial(uint32_t* serial);
  virtual int32_t getAttribute(uint32_t id, DataContainer* out) = 0;
  virtual int32_t setAttribute(uint32_t id, DataContainer* value) = 0;
  virtual int32_t control(pcsc::Dword code, const void* in, pcsc::Dword inLength, void* out,
                          pcsc::Dword outLength, pcsc::Dword* returned) = 0;
  // Reads the card's answer-to-reset into atr().
  virtual int32_t readAtr() = 0;

  pcsc::Context context() const { return context_; }
  // Card interfaces: 0x1 contact, 0x2 contactless, 0x8 (with 0x1) one reader model.
  uint32_t interfaces() const { return interfaces_; }
  // 1-based number in the enumeration that created the reader; not its position in the list.
  int32_t index() const { return index_; }
  uint32_t shareMode() const { return shareMode_; }
  const Bytes& atr() const { return atr_; }

 protected:
  String descriptionText_;
  pcsc::Context context_;
  uint32_t interfaces_ = 0;
  int32_t index_;
  uint32_t shareMode_ = 0;
  Bytes atr_;
};

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/DataContainer.h"
#include "base/String.h"
#include "platform/Pcsc.h"
#include "reader/Reader.h"

// A reader of the platform's PC/SC resource manager. Owns its resource manager context and at
// most one card handle; recognises a few reader models by their names.
class PcscReader : public Reader {
 public:
  // context was established for this reader alone; name exactly as the platform listed it. The
  // reader owns the context once constructed.
  PcscReader(pcsc::Context context, const char* name, int32_t index);
  // Disconnects, leaving the card as it is, and releases the context.
  ~PcscReader() override;

  int32_t maxCommandLength() override;
  int32_t maxResponseLength() override;
  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override;

  String& description() override;
  int32_t open(uint32_t shareMode, uint32_t preferredProtocols, uint32_t initialization) override;
  // Always 0.
  int32_t disconnect(uint32_t disposition) override;
  bool isConnected() override;
  void setKnownState(uint32_t state) override;
  uint32_t state() override;
  int32_t readState(uint32_t* state) override;
  int32_t renewContext() override;
  int32_t waitForChange(bool* changed, uint32_t* state, uint32_t mask,
                        uint32_t timeoutMs) override;
  int32_t cardSerial(uint32_t* serial) override;
  int32_t getAttribute(uint32_t id, DataContainer* out) override;
  int32_t setAttribute(uint32_t id, DataContainer* value) override;
  int32_t control(pcsc::Dword code, const void* in, pcsc::Dword inLength, void* out,
                  pcsc::Dword outLength, pcsc::Dword* returned) override;
  int32_t readAtr() override;

  // Takes over a connection opened on this reader's context; the share mode stays. Returns 0.
  int32_t adoptConnection(pcsc::Handle handle, pcsc::Dword activeProtocol);

  pcsc::Handle cardHandle() const { return cardHandle_; }
  const pcsc::IoRequest* sendPci() const { return sendPci_; }
  const pcsc::ReaderState& watchRecord() const { return watchRecord_; }

 private:
  void classify();
  void selectPci();
  // The slot's event state, asked for at once; 0 or the platform's failure.
  int32_t queryState(pcsc::Dword timeoutMs, uint32_t* eventState);
  int32_t connectFresh(uint32_t shareMode, uint32_t preferredProtocols);
  int32_t readAtrString(byte* buffer, pcsc::Dword* length);

  pcsc::Handle cardHandle_ = 0;
  pcsc::ReaderState watchRecord_;
  const pcsc::IoRequest* sendPci_ = nullptr;
  int32_t maxLength_ = kBlockSize;
};

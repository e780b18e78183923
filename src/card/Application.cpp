// SPDX-License-Identifier: Apache-2.0
#include "card/Application.h"

#include "api/Globals.h"
#include "eKestrelAPI.h"
#include "platform/Pcsc.h"
#include "reader/Reader.h"

const byte REGISTRATION_AID[16] = {0xA0, 0x00, 0x00, 0x00, 0x77, 0x01, 0x08, 0x00,
                                   0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0xAD, 0xF2};

namespace {

constexpr byte kClass = 0x00;
constexpr byte kSelect = 0xA4;
constexpr byte kSelectByName = 0x04;
constexpr byte kSelectElementaryFile = 0x02;
constexpr byte kReturnFcp = 0x04;
constexpr byte kReadBinaryOdd = 0xB1;

constexpr int32_t kExpectedResponse = 256;
constexpr int32_t kMinimumFcp = 16;
constexpr int32_t kMinimumChunk = 2;

constexpr byte kFcpTemplate = 0x62;
constexpr byte kFileSizeTag = 0x80;
constexpr byte kOffsetTag = 0x54;
constexpr byte kDiscretionaryData = 0x53;
constexpr byte kLongLength = 0x81;
constexpr int kSequence = 0x30;

// An error status word means the card is not one we can read; a failure of the transmission
// itself is passed on as it is.
int32_t checkAnswer(int32_t result) {
  return isCardStatus(result) ? EK_SCARD_E_CARD_UNSUPPORTED : result;
}

// The same for an exchange whose answer must carry data: too short to use is unsupported too.
int32_t checkExchange(int32_t result, int32_t responseLength, int32_t minimum) {
  if (responseLength < minimum) return EK_SCARD_E_CARD_UNSUPPORTED;
  return checkAnswer(result);
}

// The file size from the FCP, or -1 when it does not start 62 xx 80 02.
int32_t fileSizeOf(const byte* fcp) {
  if (fcp[0] != kFcpTemplate || fcp[2] != kFileSizeTag || fcp[3] != 0x02) return -1;
  return fcp[4] * 256 + fcp[5];
}

int32_t selectFile(Reader& reader, uint16_t fileId, int32_t* fileSize) {
  const byte id[2] = {static_cast<byte>(fileId >> 8), static_cast<byte>(fileId)};
  byte fcp[kExpectedResponse];
  int32_t length = kExpectedResponse;
  const int32_t sent =
      reader.transceive(kClass, kSelect, kSelectElementaryFile, kReturnFcp, 2, id, &length, fcp);
  const int32_t result = checkExchange(sent, length, kMinimumFcp);
  if (result != 0) return result;
  *fileSize = fileSizeOf(fcp);
  return *fileSize < 0 ? EK_SCARD_E_CARD_UNSUPPORTED : 0;
}

// One READ BINARY at offset; appends the chunk's file bytes to target and stores their number.
int32_t readChunk(Reader& reader, int32_t offset, Bytes& target, int32_t* count) {
  const byte offsetObject[4] = {kOffsetTag, 0x02, static_cast<byte>(offset >> 8),
                                static_cast<byte>(offset)};
  int32_t length = kExpectedResponse;
  const int32_t sent =
      reader.transceive(kClass, kReadBinaryOdd, 0x00, 0x00, 4, offsetObject, &length, nullptr);
  const int32_t result = checkExchange(sent, length, kMinimumChunk);
  if (result != 0) return result;
  const byte* answer = reader.response();
  if (answer[0] != kDiscretionaryData) return EK_SCARD_E_INVALID_VALUE;
  const bool longForm = answer[1] == kLongLength;
  const int32_t announced = longForm ? answer[2] : answer[1];
  const int32_t headerSize = longForm ? 3 : 2;
  const int32_t present = length - headerSize;
  if (announced != present) return EK_SCARD_E_INVALID_VALUE;
  target.insert(answer + headerSize, present);
  *count = present;
  return 0;
}

// The resource manager stopped, or stopped and started again, since the reader's context was
// made: the context is of no use any more, though the reader and its card may be fine.
bool isLostContext(int32_t result) {
  return result == pcsc::kNoService || result == pcsc::kServiceStopped ||
         result == pcsc::kInvalidHandle;
}

// At most one fresh context per card operation; a failure to get it is what PC/SC said.
struct Renewal {
  bool tried = false;
  int32_t failure = 0;
};

// Runs a step of reaching the card; when it meets a lost context and none was renewed yet, the
// reader gets a fresh one and the step runs again.
template <typename Step>
int32_t withLiveContext(Reader& reader, Renewal& renewal, Step step) {
  const int32_t result = step();
  if (renewal.tried || !isLostContext(result)) return result;
  renewal.tried = true;
  renewal.failure = reader.renewContext();
  return renewal.failure != 0 ? renewal.failure : step();
}

// The card is there and connected (reset when the reader held it already), or why not: no card,
// the resource manager gone, or an unsupported card for any other connect failure.
int32_t reachCard(Reader& reader) {
  Renewal renewal;
  uint32_t state = 0;
  const int32_t queried = withLiveContext(reader, renewal, [&] { return reader.readState(&state); });
  if (renewal.failure != 0 || isLostContext(queried)) return queried;
  // Any other failure to learn the state reads as a mute slot, which holds no usable card.
  if (queried != 0 || (state & pcsc::kStatePresent) == 0) return EK_SCARD_E_NO_SMARTCARD;
  const int32_t connected = withLiveContext(reader, renewal, [&] {
    return reader.connect(pcsc::kShareShared, pcsc::kProtocolT0 | pcsc::kProtocolT1);
  });
  if (renewal.failure != 0 || isLostContext(connected)) return connected;
  if (connected == EK_SCARD_E_NO_SMARTCARD) return connected;
  return connected != 0 ? EK_SCARD_E_CARD_UNSUPPORTED : EK_ERROR_SUCCESS;
}

}  // namespace

int32_t openApplication() {
  if (!api::started) return EK_ERROR_SERVICE_NOT_ACTIVE;
  if (api::selectedReader == nullptr) return EK_SCARD_E_UNKNOWN_READER;
  Reader& reader = *api::selectedReader;
  const int32_t reached = reachCard(reader);
  if (reached != 0) return reached;
  // A card pulled out during the SELECT is told as such, as in every later exchange.
  return checkAnswer(reader.send(kClass, kSelect, kSelectByName, kReturnFcp,
                                 sizeof REGISTRATION_AID, REGISTRATION_AID));
}

int32_t readFile(Reader& reader, uint16_t fileId, Bytes& target) {
  target.clear();
  int32_t fileSize = 0;
  const int32_t selected = selectFile(reader, fileId, &fileSize);
  if (selected != 0) return selected;
  // The card decides the chunk size; an empty chunk ends the file early.
  for (int32_t offset = 0; offset < fileSize;) {
    int32_t count = 0;
    const int32_t result = readChunk(reader, offset, target, &count);
    if (result != 0) return result;
    if (count == 0) break;
    offset += count;
  }
  return EK_ERROR_SUCCESS;
}

namespace {

// Reads the whole file, then rewrites what the caller wants of it into target under one guard:
// a tag or length running past the end, an unsupported length form or exhausted memory while
// re-encoding all make the file unusable (ERROR_BAD_FORMAT). target is untouched when the read
// itself fails.
template <typename Reencode>
int32_t readAndReencode(Reader& reader, uint16_t fileId, Bytes& target, Reencode reencode) {
  Bytes file;
  const int32_t result = readFile(reader, fileId, file);
  if (result != 0) return result;
  target.clear();
  try {
    return reencode(file);
  } catch (...) {
    return EK_ERROR_BAD_FORMAT;
  }
}

}  // namespace

int32_t readTwoObjects(Reader& reader, uint16_t fileId, Bytes& target) {
  return readAndReencode(reader, fileId, target, [&target](Bytes& file) {
    for (int object = 0; object < 2; ++object) {
      const int tag = file.readTag();
      const uint32_t length = file.readLength();
      if (length > static_cast<uint32_t>(file.remaining())) return EK_ERROR_BAD_FORMAT;
      const int32_t count = static_cast<int32_t>(length);
      target.appendTag(tag);
      target.appendLength(length);
      target.insert(file.current(), count);
      file.skip(count);
    }
    return EK_ERROR_SUCCESS;
  });
}

int32_t readFirstObjectValue(Reader& reader, uint16_t fileId, Bytes& target) {
  return readAndReencode(reader, fileId, target, [&target](Bytes& file) {
    const int tag = file.readTag();
    const uint32_t length = file.readLength();
    if (tag != kSequence || length > static_cast<uint32_t>(file.remaining())) {
      return EK_ERROR_BAD_FORMAT;
    }
    file.extract(target, static_cast<int32_t>(length));
    return EK_ERROR_SUCCESS;
  });
}

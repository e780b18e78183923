// SPDX-License-Identifier: Apache-2.0
#include "CardSession.h"

#include <cstdio>

namespace stacktest {

namespace {

constexpr uint16_t kOk = 0x9000;
// Room for 256 data bytes, the most a short response can carry, plus the two bytes of the status
// word.
constexpr size_t kResponseRoom = 258;

std::string hexWord(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", word);
  return text;
}

}  // namespace

// The status word is the last two bytes, high byte first, so a response ending in 90 00 gives
// 0x9000. The empty response that transmit leaves after a failed call gives 0, which never equals
// kOk.
uint16_t Exchange::statusWord() const {
  if (response.size() < 2) return 0;
  return static_cast<uint16_t>(response[response.size() - 2] << 8 | response.back());
}

std::string pcscCode(LONG result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

CardSession::CardSession(const std::string& reader) : reader_(reader) {
  SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
}

CardSession::~CardSession() {
  // The card handle was obtained through the context, so it goes first. SCARD_LEAVE_CARD
  // disconnects without resetting the card.
  if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
  if (context_) SCardReleaseContext(context_);
}

LONG CardSession::connect(DWORD preferredProtocols) {
  const LONG result = SCardConnect(context_, reader_.c_str(), SCARD_SHARE_SHARED,
                                   preferredProtocols, &card_, &protocol_);
  // Keeps the destructor from disconnecting a handle that was never obtained.
  connected_ = result == SCARD_S_SUCCESS;
  return result;
}

ByteVector CardSession::atr() const {
  char name[256];
  DWORD nameLength = sizeof name;
  DWORD state = 0, protocol = 0;
  BYTE atr[MAX_ATR_SIZE];
  DWORD atrLength = sizeof atr;
  if (SCardStatus(card_, name, &nameLength, &state, &protocol, atr, &atrLength) !=
      SCARD_S_SUCCESS) {
    return {};
  }
  return ByteVector(atr, atr + atrLength);
}

Exchange CardSession::transmit(const ByteVector& command) const {
  ++transmits_;
  Exchange exchange;
  exchange.response.resize(kResponseRoom);
  DWORD length = static_cast<DWORD>(exchange.response.size());
  const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
  exchange.result = SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()),
                                  nullptr, exchange.response.data(), &length);
  // On success length holds the count received. After a failure the zero-filled buffer is dropped,
  // so it cannot pass for card data.
  exchange.response.resize(exchange.result == SCARD_S_SUCCESS ? length : 0);
  return exchange;
}

Exchange CardSession::command(ByteVector command) const {
  if (protocol_ == SCARD_PROTOCOL_T1) command.push_back(0x00);
  Exchange exchange = transmit(command);
  // The second status byte becomes the Le of GET RESPONSE: 61 1A fetches 26 bytes. The new
  // exchange replaces the first, so callers see the data with their own status word, not the 61xx.
  if (protocol_ == SCARD_PROTOCOL_T0 && exchange.result == SCARD_S_SUCCESS &&
      exchange.response.size() == 2 && exchange.response[0] == 0x61) {
    exchange = transmit({0x00, 0xC0, 0x00, 0x00, exchange.response[1]});
  }
  return exchange;
}

std::string CardSession::readFile(uint16_t fileId, ByteVector& content) const {
  content.clear();
  const Exchange selected = command(selectFile(fileId));
  if (selected.result != SCARD_S_SUCCESS) return "SELECT FILE: " + pcscCode(selected.result);
  if (selected.statusWord() != kOk) return "SELECT FILE: " + hexWord(selected.statusWord());
  const ByteVector& fcp = selected.response;
  // The file size must be the first object in the FCP: 62, a length, 80 02, then two size bytes.
  // 01 2C there gives 300. Eight bytes are those six and the status word.
  if (fcp.size() < 8 || fcp[0] != 0x62 || fcp[2] != 0x80 || fcp[3] != 0x02) {
    return "SELECT FILE: no file size in the FCP";
  }
  const size_t size = static_cast<size_t>(fcp[4] << 8 | fcp[5]);
  while (content.size() < size) {
    // The offset is the number of bytes gathered so far, so the card is free to choose each
    // chunk's length. It stays below size, at most 65535, and the cast loses nothing.
    const Exchange chunk = command(readBinary(static_cast<uint16_t>(content.size())));
    if (chunk.result != SCARD_S_SUCCESS) return "READ BINARY: " + pcscCode(chunk.result);
    if (chunk.statusWord() != kOk) return "READ BINARY: " + hexWord(chunk.statusWord());
    const ByteVector& data = chunk.response;
    if (data.size() < 4 || data[0] != 0x53) return "READ BINARY: no data object 53";
    const bool longForm = data[1] == 0x81;
    const size_t start = longForm ? 3 : 2;
    const size_t announced = longForm ? data[2] : data[1];
    // Header, data and status word must fill the response exactly: 53 81 C8 with 200 bytes of data
    // makes 3 + 200 + 2 = 205.
    if (start + announced + 2 != data.size()) return "READ BINARY: length of 53 is wrong";
    // An empty chunk would leave the offset where it is, and the loop would ask for it forever.
    if (announced == 0) return "READ BINARY: empty chunk before the end of the file";
    content.insert(content.end(), data.begin() + start, data.end() - 2);
  }
  return {};
}

ByteVector selectApplication() {
  return {0x00, 0xA4, 0x04, 0x04, 0x10, 0xA0, 0x00, 0x00, 0x00, 0x77, 0x01,
          0x08, 0x00, 0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0xAD, 0xF2};
}

// P1 02 looks for the file under the current application, so selectApplication has to go first. P2
// 04 asks for the FCP that readFile takes the size from.
ByteVector selectFile(uint16_t fileId) {
  return {0x00, 0xA4, 0x02, 0x04, 0x02, static_cast<uint8_t>(fileId >> 8),
          static_cast<uint8_t>(fileId)};
}

// Reads from the file selected last. The offset travels in data object 54 as two bytes: 300 is
// sent as 54 02 01 2C.
ByteVector readBinary(uint16_t offset) {
  return {0x00, 0xB1, 0x00, 0x00, 0x04, 0x54, 0x02, static_cast<uint8_t>(offset >> 8),
          static_cast<uint8_t>(offset)};
}

}  // namespace stacktest

// SPDX-License-Identifier: Apache-2.0
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Supplies the sample card image, resolves the shipped library's exports and replays recorded
// answers, and interprets command units and answers for the measurements. The protocol set on the
// image also decides its ATR, so the two agree. chunkOf predicts from the image how many file
// bytes an answer holds, while chunkBytesIn measures it from an actual answer.
cardsim::CardImage fullSample(cardsim::Protocol protocol) {
  cardsim::CardImage image = cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
  image.protocol = protocol;
  image.atr = cardsim::defaultAtr(protocol);
  return image;
}

const char* protocolName(cardsim::Protocol protocol) {
  return protocol == cardsim::kT0 ? "T=0" : "T=1";
}

Library::Library() : loaded_(kLibraryFile) {
  if (!loaded_.loaded()) {
    problem_ = std::string("cannot load ") + kLibraryFile;
    return;
  }
  api.resolve(loaded_, problem_);
}

ByteVector ReplayCard::transmit(const ByteVector& command, cardsim::Protocol) {
  // A mismatch leaves next_ in place, so the same recorded command is still expected next; past
  // the end, everything mismatches until reset.
  if (next_ >= exchanges_.size() || exchanges_[next_].command != command) {
    ++mismatches_;
    return {0x6F, 0x00};
  }
  return exchanges_[next_++].response;
}

CommandKind kindOf(const ByteVector& command) {
  // Guards the reads of INS and P1 below.
  if (command.size() < 4) return CommandKind::Other;
  switch (command[1]) {
    case 0xA4:
      return command[2] == 0x04 ? CommandKind::SelectApplication : CommandKind::SelectFile;
    case 0xB1:
      return CommandKind::ReadBinary;
    case 0xC0:
      return CommandKind::GetResponse;
    default:
      return CommandKind::Other;
  }
}

const char* kindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::SelectApplication: return "SELECT AID";
    case CommandKind::SelectFile: return "SELECT FILE";
    case CommandKind::ReadBinary: return "READ BINARY";
    case CommandKind::GetResponse: return "GET RESPONSE";
    default: return "other";
  }
}

int32_t chunkOf(const cardsim::CardImage& image) {
  // 256 bytes less the tag 53 and one length byte (254), or less 53 81 xx (253).
  const int32_t room = image.chunkLengthForm == cardsim::LengthForm::OneByte ? 254 : 253;
  return image.chunkSize > 0 ? std::min(image.chunkSize, room) : room;
}

int32_t chunkBytesIn(const ByteVector& response) {
  if (response.size() < 4 || response[0] != 0x53) return -1;
  // Drops SW1 and SW2: 258 bytes starting 53 81 leave 256, less 3 header bytes gives 253.
  const size_t data = response.size() - 2;
  return response[1] == 0x81 ? static_cast<int32_t>(data) - 3 : static_cast<int32_t>(data) - 2;
}

std::string hexText(const ByteVector& bytes) {
  std::string text;
  // Room for a space, two digits and the terminating null.
  char digits[4];
  for (const uint8_t value : bytes) {
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", value);
    text += digits;
  }
  return text;
}

}  // namespace bench

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A card image: everything a virtual card needs to answer like a registration card. Read from a
// JSON file (format in docs/card-image.md) or built in code.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cardsim/FaultScript.h"
#include "cardsim/RegistrationCodec.h"
#include "cardsim/SimulatedCard.h"

namespace cardsim {

// How the length of the data object 53 in a READ BINARY answer is written.
enum class LengthForm {
  Minimal,  // proper BER: one byte up to 127, 81 xx up to 255, 82 xx xx beyond
  OneByte,  // always one byte, also for 128 to 255 (not BER; some cards do it)
  TwoByte,  // always 81 xx, also below 128
};

struct CardFile {
  ByteVector content;
  std::optional<ByteVector> fcp;  // SELECT FILE answer data; unset: defaultFcp
};

// The registration application's identifier, A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2.
const ByteVector& registrationAid();
// 3B 02 14 50 for T=0, 3B 81 01 00 80 for T=1.
ByteVector defaultAtr(Protocol protocol);
// The first protocol the ATR offers (its first TD byte); T=0 when it offers none.
Protocol protocolFromAtr(const ByteVector& atr);
// 62 0E 80 02 size 82 01 01 83 02 id 8A 01 05: 16 bytes, the least a reader of FCPs may require.
ByteVector defaultFcp(uint16_t fileId, size_t size);

struct CardImage {
  ByteVector atr = defaultAtr(kT1);
  Protocol protocol = kT1;
  ByteVector aid = registrationAid();
  int32_t chunkSize = 0;  // file bytes per READ BINARY answer; 0: as many as the answer can hold
  LengthForm chunkLengthForm = LengthForm::Minimal;
  std::map<uint16_t, CardFile> files;
  FaultScript faults;

  // Builders for cards made in code.
  CardImage& withFile(uint16_t fileId, ByteVector content);
  CardImage& withRegistration(uint16_t fileId, const RegistrationContent& content);
};

// Throw FormatError naming the place of the first fault (e.g. files.D001.fields.make).
CardImage parseImage(const std::string& jsonText);
CardImage loadImage(const std::string& path);

// Files of at most this size: the FCP carries two size bytes.
constexpr size_t kMaxFileSize = 0xFFFF;

// The file entry of an image that encodes to `decoded` again, as JSON text.
std::string registrationToJson(uint16_t fileId, const DecodedRegistration& decoded);

}  // namespace cardsim

// SPDX-License-Identifier: Apache-2.0
// The input is a card file, served by virtual cards as E001, D001 and C001. The card layer opens
// the application and reads it whole (E001), as its two leading data objects re-encoded (D001)
// and as the value of its first data object (C001). What the card layer delivers is compared
// with what an independent walk of the same bytes says it must be.
//
// The chunk size and the length form are how the card hands out a file, and readFile's loop is
// the code that meets them. The two re-encoding reads go through that same loop, so they get the
// file from a second card with the same protocol and FCP that hands out as much as each answer
// holds: an input costs one chunked read of the file instead of three.
//
// Input: one byte of transport choices, one byte of chunk size (E001's), then the file.
//   bit 0      the card speaks T=0 (else T=1)
//   bits 1-2   how E001's READ BINARY answers write their length: minimal, one byte, always 81 xx
//   bit 3      the FCP comes from the input: a count byte (low five bits), then that many bytes

#include <memory>

#include "CardReader.h"
#include "FuzzInput.h"
#include "ReferenceTlv.h"
#include "api/Globals.h"
#include "card/Application.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"

namespace {

using fuzz::ByteVector;

constexpr uint16_t kRegistrationFile = 0xD001;
constexpr uint16_t kEFile = 0xE001;
constexpr uint16_t kCFile = 0xC001;

const cardsim::LengthForm kForms[] = {cardsim::LengthForm::Minimal, cardsim::LengthForm::OneByte,
                                      cardsim::LengthForm::TwoByte, cardsim::LengthForm::Minimal};

ByteVector toVector(const Bytes& bytes) {
  return ByteVector(bytes.data(), bytes.data() + bytes.length());
}

struct Card {
  cardsim::CardImage image;
  bool ownFcp = false;
};

Card cardFrom(fuzz::FuzzInput& input) {
  const uint8_t choices = input.byte();
  const uint8_t chunkSize = input.byte();
  Card card;
  cardsim::CardImage& image = card.image;
  image.protocol = (choices & 0x1) != 0 ? cardsim::kT0 : cardsim::kT1;
  image.atr = cardsim::defaultAtr(image.protocol);
  image.chunkLengthForm = kForms[(choices >> 1) & 0x3];
  image.chunkSize = chunkSize;
  std::optional<ByteVector> fcp;
  if ((choices & 0x8) != 0) {
    fcp = input.bytes(input.byte() & 0x1F);
    card.ownFcp = true;
  }
  image.files[kEFile] = {input.bytes(cardsim::kMaxFileSize), fcp};
  return card;
}

// The card of the re-encoding reads: the same protocol, FCP and file as D001 and C001, in
// answers as long as the command's room allows.
cardsim::CardImage inWholeAnswers(const cardsim::CardImage& chunked) {
  cardsim::CardImage image;
  image.protocol = chunked.protocol;
  image.atr = chunked.atr;
  const cardsim::CardFile& file = chunked.files.at(kEFile);
  for (uint16_t id : {kRegistrationFile, kCFile}) image.files[id] = file;
  return image;
}

// A one-byte length field of 81 would be read as the long form, so those chunks arrive intact
// only while the card keeps them below 128 bytes.
bool deliversIntact(const Card& card) {
  if (card.ownFcp) return false;
  const cardsim::CardImage& image = card.image;
  return image.chunkLengthForm != cardsim::LengthForm::OneByte ||
         (image.chunkSize > 0 && image.chunkSize < 0x80);
}

void checkDelivery(int32_t status, const Bytes& target, const fuzz::reference::Delivery& expected,
                   const char* what) {
  if (expected.ok) {
    fuzz::check(status == EK_ERROR_SUCCESS, what);
    fuzz::check(toVector(target) == expected.content, what);
  } else {
    fuzz::check(status == EK_ERROR_BAD_FORMAT, what);
  }
}

void serve(fuzz::CardReader& reader, cardsim::CardImage image) {
  auto virtualCard = std::make_shared<cardsim::VirtualCard>(std::move(image));
  virtualCard->stopLogging();
  reader.insert(std::move(virtualCard));
  const int32_t opened = openApplication();
  fuzz::check(opened == EK_ERROR_SUCCESS, "the virtual card's application did not open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  Card card = cardFrom(input);
  const ByteVector& file = card.image.files[kEFile].content;
  static fuzz::CardReader reader;
  api::started = true;
  api::selectedReader = &reader;

  cardsim::CardImage wholeAnswers = inWholeAnswers(card.image);
  const bool intact = deliversIntact(card);
  serve(reader, card.image);
  Bytes whole;
  const int32_t read = readFile(reader, kEFile, whole);
  if (intact) {
    fuzz::check(read == EK_ERROR_SUCCESS, "readFile failed on a file the card delivers intact");
    fuzz::check(toVector(whole) == file, "readFile delivered other bytes than the file's");
  }

  serve(reader, std::move(wholeAnswers));
  Bytes objects;
  const int32_t twoObjects = readTwoObjects(reader, kRegistrationFile, objects);
  Bytes value;
  const int32_t firstValue = readFirstObjectValue(reader, kCFile, value);
  if (!card.ownFcp) {
    checkDelivery(twoObjects, objects, fuzz::reference::twoObjects(file),
                  "readTwoObjects differs from the reference walk");
    checkDelivery(firstValue, value, fuzz::reference::firstObjectValue(file),
                  "readFirstObjectValue differs from the reference walk");
  }

  api::selectedReader = nullptr;
  api::started = false;
  reader.eject();
  return 0;
}

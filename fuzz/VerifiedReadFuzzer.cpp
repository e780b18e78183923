// SPDX-License-Identifier: Apache-2.0
// The verified read of eKestrelCore (ekcReadCard with EKC_READ_VERIFY) over a virtual card in
// the fake PC/SC, which may be a hostile card with two faces: the first selection of the
// application sees one card, every later one another. What is shown must be parsed from the
// very bytes that were checked: the read of a two-faced card gives what the read of a plain card
// gives that holds, for every file, the face it was read from; and no file is read from both.
// Input layout in VerifiedReadInput.h.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VerifiedReadInput.h"
#include "cardsim/CardImage.h"
#include "cardsim/TwoFacedCard.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelCore.h"
#include "eKestrelVerify.h"
#include "fakepcsc/FakePcsc.h"

namespace {

using fuzz::ByteVector;
namespace fr = fuzz::verified_read;

const std::string kReader = "Fuzz Verified Reader 0";

const std::string kSamples = EKESTREL_SAMPLES_DIR;

// The sample card, and the reader it goes into, made once: the library lists its readers once.
const cardsim::CardImage& sample() {
  static const cardsim::CardImage image = [] {
    fakepcsc::reset();
    fuzz::check(fakepcsc::addReader(kReader), "no reader");
    return cardsim::loadImage(kSamples + "/full.json");
  }();
  return image;
}

// Which face each file was selected from: 0 the first, 1 the later one.
using Faces = std::map<uint16_t, int>;

// Passes commands on and notes the face of every file selection.
class WatchedCard : public cardsim::SimulatedCard {
 public:
  WatchedCard(const cardsim::CardImage& first, const cardsim::CardImage* later)
      : first_(first), later_(later ? *later : first), twoFaced_(first_, later_),
        twoFaces_(later != nullptr) {
    first_.stopLogging();
    later_.stopLogging();
  }

  cardsim::ByteVector atr() const override { return first_.atr(); }
  cardsim::Protocol preferredProtocol() const override { return first_.preferredProtocol(); }
  void reset() override { twoFaced_.reset(); }
  bool removed() const override { return twoFaced_.removed(); }
  cardsim::ByteVector transmit(const cardsim::ByteVector& command, cardsim::Protocol protocol) override {
    cardsim::ByteVector answer =
        twoFaces_ ? twoFaced_.transmit(command, protocol) : first_.transmit(command, protocol);
    // SELECT of an elementary file by its two-byte identifier.
    const bool selectsFile =
        command.size() >= 7 && command[1] == 0xA4 && command[2] == 0x02 && command[4] == 2;
    if (selectsFile) {
      const auto id = static_cast<uint16_t>(command[5] << 8 | command[6]);
      const int face = twoFaces_ && twoFaced_.selections() > 1 ? 1 : 0;
      const auto [entry, added] = faces.emplace(id, face);
      fuzz::check(added || entry->second == face, "a file read from both faces in one verified read");
    }
    return answer;
  }

  Faces faces;

 private:
  cardsim::VirtualCard first_;
  cardsim::VirtualCard later_;
  cardsim::TwoFacedCard twoFaced_;
  bool twoFaces_;
};

// The status and JSON of the verified read of the card; the card notes the faces it served.
std::string verifiedRead(const std::shared_ptr<WatchedCard>& card, const EkvTrust* trust) {
  fuzz::check(fakepcsc::insertCard(kReader, card), "the card cannot be inserted");
  char* json = nullptr;
  const int32_t status = ekcReadCard(kReader.c_str(), EKC_READ_VERIFY, trust, &json);
  fuzz::check(json != nullptr, "no JSON from the read");
  std::string text = std::to_string(status) + " " + json;
  ekcFree(json);
  // The reader goes and comes back, so that the fake's record of its exchanges starts afresh.
  fuzz::check(fakepcsc::removeCard(kReader) && fakepcsc::removeReader(kReader) &&
                  fakepcsc::addReader(kReader),
              "the card cannot be removed");
  return text;
}

cardsim::CardImage withFiles(cardsim::CardImage image, const fr::Input& input, size_t first) {
  for (size_t i = 0; i < fr::kFiles; ++i) {
    if (!input.fields[first + i].empty()) image.withFile(fr::kFileIds[i], input.fields[first + i]);
  }
  return image;
}

void addSampleRoot(EkvTrust* trust) {
  const std::string root = kSamples + "/TEST-ONLY-fictional-root.pem";
  fuzz::check(ekvTrustAddPath(trust, root.c_str(), nullptr) == EKV_OK, "the sample root is refused");
}

EkvTrust* trustOf(const fr::Input& input) {
  if ((input.choice & (fr::kSampleRoot | fr::kCertificateAnchor)) == 0) return nullptr;
  EkvTrust* trust = nullptr;
  fuzz::check(ekvTrustCreate(&trust) == EKV_OK, "no trust set");
  if (input.choice & fr::kSampleRoot) addSampleRoot(trust);
  const ByteVector& certificate = input.fields[fr::kCertificate];
  if ((input.choice & fr::kCertificateAnchor) && !certificate.empty()) {
    ekvTrustAddCertificate(trust, certificate.data(), static_cast<int32_t>(certificate.size()));
  }
  return trust;
}

// The sample card reads as genuine under its root, again and again: without it every input
// would only compare failures.
void checkSetup() {
  EkvTrust* trust = nullptr;
  fuzz::check(ekvTrustCreate(&trust) == EKV_OK, "no trust set");
  addSampleRoot(trust);
  for (int read = 0; read < 2; ++read) {
    const std::string json = verifiedRead(std::make_shared<WatchedCard>(sample(), nullptr), trust);
    fuzz::check(json.rfind("0 ", 0) == 0 && json.find("\"verdict\": \"genuine\"") != std::string::npos,
                "the sample card does not read as genuine");
  }
  ekvTrustFree(trust);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  checkSetup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fr::Input input = fr::Input::parse(data, size);
  const cardsim::CardImage first = withFiles(sample(), input, fr::kFirstFace);
  std::optional<cardsim::CardImage> later;
  if (input.choice & fr::kTwoFaces) later = withFiles(first, input, fr::kLaterFace);
  EkvTrust* trust = trustOf(input);
  auto card = std::make_shared<WatchedCard>(first, later ? &*later : nullptr);
  const std::string shown = verifiedRead(card, trust);
  if (later) {
    // The plain card of the bytes each file was read from.
    cardsim::CardImage asRead = first;
    for (const auto& [id, face] : card->faces) {
      if (face == 1 && later->files.count(id)) asRead.withFile(id, later->files.at(id).content);
    }
    const std::string expected = verifiedRead(std::make_shared<WatchedCard>(asRead, nullptr), trust);
    fuzz::check(shown == expected, "the read shows other bytes than those it read and checked");
  }
  ekvTrustFree(trust);
  return 0;
}

// One field or the choice byte changed by libFuzzer's own mutations, the others kept intact.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return fr::Input::mutateOne(data, size, maxSize, seed);
}

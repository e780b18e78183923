#pragma once

// The exports of the shipped library, loaded afresh for every test so that each test starts
// from a library just loaded, over a fake PC/SC that the test fills with readers and cards.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LoadedLibrary.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"

struct Exports {
  int32_t(EKESTREL_CALL* GetReaderName)(int32_t, char*, int32_t*) = nullptr;
  int32_t(EKESTREL_CALL* SelectReader)(const char*) = nullptr;
  int32_t(EKESTREL_CALL* sdCleanup)() = nullptr;
  int32_t(EKESTREL_CALL* sdProcessNewCard)() = nullptr;
  int32_t(EKESTREL_CALL* sdReadDocumentData)(DocumentData*) = nullptr;
  int32_t(EKESTREL_CALL* sdReadPersonalData)(PersonalData*) = nullptr;
  int32_t(EKESTREL_CALL* sdReadRegistration)(RawRegistration*, int32_t) = nullptr;
  int32_t(EKESTREL_CALL* sdReadVehicleData)(VehicleData*) = nullptr;
  int32_t(EKESTREL_CALL* sdStartup)() = nullptr;

  // Resolves all nine by name; on Windows each must also be found by its ordinal (1 to 9 in
  // ASCII order of the names) at the same address. False with a message when one is missing.
  bool resolve(const LoadedLibrary& library, std::string& problem);
};

// Card images.
cardsim::CardImage fullSample();
cardsim::CardImage minimalSample();

class ApiTest : public ::testing::Test {
 public:
  // The value a field of a registration file of the image holds ("" when absent).
  static std::string field(const cardsim::CardImage& image, uint16_t fileId,
                           const std::string& name);

 protected:
  // The reader the tests use unless they name another.
  static constexpr const char* kReader = "Kestrel Test Reader 0";

  void SetUp() override;
  void TearDown() override;

  // Unloads the library (its global objects are destroyed) and loads it again.
  void reloadLibrary();
  void unloadLibrary();

  // Adds a reader, holding a card made from the image when one is given.
  std::shared_ptr<cardsim::VirtualCard> addReader(const std::string& name,
                                                  const cardsim::CardImage* image = nullptr);
  std::shared_ptr<cardsim::VirtualCard> addReaderWithCard(const std::string& name,
                                                          const cardsim::CardImage& image) {
    return addReader(name, &image);
  }
  // sdStartup and SelectReader, both expected to succeed.
  void startAndSelect(const std::string& prefix = kReader);
  // The full sample in kReader, started, selected and processed.
  std::shared_ptr<cardsim::VirtualCard> readFullSample();

  Exports api;

 private:
  fakepcsc::Session fake_;
  std::unique_ptr<LoadedLibrary> library_;
};

// A text area of a read-out structure, as the bytes up to its length field's count.
template <size_t N>
std::string areaText(const uint8_t (&area)[N], int32_t length) {
  if (length < 0 || length > static_cast<int32_t>(N)) return "<bad length " + std::to_string(length) + ">";
  return std::string(reinterpret_cast<const char*>(area), static_cast<size_t>(length));
}

// True when every byte of the area after `length` is zero.
template <size_t N>
bool zeroAfter(const uint8_t (&area)[N], int32_t length) {
  for (size_t i = static_cast<size_t>(length); i < N; ++i)
    if (area[i] != 0) return false;
  return true;
}

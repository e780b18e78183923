// SPDX-License-Identifier: Apache-2.0
#pragma once

// The exports of the shipped library, loaded afresh for every test so that each test starts
// from a library just loaded, over a fake PC/SC that the test fills with readers and cards.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApiExports.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"

// Card images.
cardsim::CardImage fullSample();
cardsim::CardImage minimalSample();

class ApiTest : public ::testing::Test {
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

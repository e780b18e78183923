// SPDX-License-Identifier: Apache-2.0
// Cards from card image files for the fake PC/SC, for test programs that cannot build a
// cardsim::SimulatedCard themselves (Python through ctypes): the image is loaded here and its
// virtual card handed to the fake.

#include <exception>
#include <memory>
#include <string>

#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "fakepcsc/FakePcsc.h"

extern "C" {

// 0 when the card is in the reader; -1 otherwise, with the reason recorded as a problem.
int32_t fakepcsc_insertImage(const char* reader, const char* imagePath) {
  if (!reader || !imagePath) {
    fakepcsc::reportProblem("insertImage: null reader or image path");
    return -1;
  }
  try {
    auto card = std::make_shared<cardsim::VirtualCard>(cardsim::loadImage(imagePath));
    return fakepcsc::insertCard(reader, std::move(card)) ? 0 : -1;
  } catch (const std::exception& error) {
    fakepcsc::reportProblem(std::string("insertImage: ") + imagePath + ": " + error.what());
    return -1;
  }
}

}  // extern "C"

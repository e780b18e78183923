// SPDX-License-Identifier: Apache-2.0
// A card for a host program that cannot set the fake up itself (a C host built against a release
// package, run under Wine): with FAKEPCSC_CARD_IMAGE naming a card image, the fake starts with one
// reader, "eKestrel Test Reader 00 00", holding that card. Without the variable nothing changes.

#include <cstdlib>
#include <exception>
#include <string>

#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "fakepcsc/FakePcsc.h"

namespace {

const char* const kReader = "eKestrel Test Reader 00 00";

void FAKEPCSC_CALL releaseCard(void* owner) { delete static_cast<cardsim::VirtualCard*>(owner); }

struct CardFromEnvironment {
  CardFromEnvironment() {
    const char* path = std::getenv("FAKEPCSC_CARD_IMAGE");
    if (path == nullptr || *path == '\0') return;
    try {
      auto* card = new cardsim::VirtualCard(cardsim::loadImage(path));
      if (fakepcsc_addReader(kReader) != 0) {
        delete card;
        fakepcsc_reportProblem("FAKEPCSC_CARD_IMAGE: the reader could not be added");
      } else if (fakepcsc_insertCard(kReader, card, &releaseCard, card) != 0) {
        fakepcsc_reportProblem("FAKEPCSC_CARD_IMAGE: the card could not be inserted");
      }
    } catch (const std::exception& error) {
      fakepcsc_reportProblem((std::string("FAKEPCSC_CARD_IMAGE: ") + error.what()).c_str());
    }
  }
};

const CardFromEnvironment cardFromEnvironment;

}  // namespace

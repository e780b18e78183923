// SPDX-License-Identifier: Apache-2.0
#include "cardsim/TwoFacedCard.h"

#include <gtest/gtest.h>

#include "TestHex.h"
#include "cardsim/VirtualCard.h"

namespace cardsim {
namespace {

using testing::hex;

const char kSelectAid[] = "00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2";
const char kSelectE001[] = "00 A4 02 04 02 E0 01 00";  // with Le, under T=1

// A card whose E001 holds one byte, telling the faces apart by the size in its FCP.
VirtualCard faceWithE001(const char* bytes) {
  CardImage image;
  image.withFile(0xE001, hex(bytes));
  return VirtualCard(std::move(image));
}

// The size announced in the FCP of E001 (bytes 4 and 5 of the default FCP).
int e001Size(TwoFacedCard& card) {
  const ByteVector answer = card.transmit(hex(kSelectE001), kT1);
  EXPECT_GE(answer.size(), 8u);
  return answer.size() >= 8 ? answer[4] << 8 | answer[5] : -1;
}

TEST(TwoFacedCard, TheFirstSelectionSeesTheFirstFaceAndEveryLaterOneTheOther) {
  VirtualCard first = faceWithE001("AA");
  VirtualCard later = faceWithE001("BB CC");
  TwoFacedCard card(first, later);
  EXPECT_EQ(card.atr(), first.atr());
  for (int session = 1; session <= 3; ++session) {
    card.reset();
    EXPECT_EQ(card.transmit(hex(kSelectAid), kT1), hex("90 00")) << session;
    EXPECT_EQ(card.selections(), session);
    EXPECT_EQ(e001Size(card), session == 1 ? 1 : 2) << session;
  }
}

}  // namespace
}  // namespace cardsim

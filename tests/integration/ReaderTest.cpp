// SPDX-License-Identifier: Apache-2.0
// Readers as pcsc-lite lists them: the listing order, selection by name prefix, an empty reader,
// cards that arrive and leave after the listing, and reader names the library classifies.

#include "LibraryOnStack.h"
#include "ReadOutChecks.h"

namespace integration {
namespace {

using apichecks::expectAllReadOuts;
using apichecks::expectReadOutsRefused;
using pcscstack::PcscStack;
using pcscstack::succeeded;

class Readers : public LibraryOnStack {
 protected:
  // Serves the full sample in the reader; returns the image it holds.
  cardsim::CardImage insertFullSample(const std::string& reader) {
    const std::string path = writeImage("card-" + std::to_string(images_++) + ".json", {});
    EXPECT_TRUE(succeeded(stack_.insertCard(reader, path))) << reader;
    return cardsim::loadImage(path);
  }

  // The names the library hands out are those pcsc-lite lists, in its order.
  void expectListingOfPcscLite() {
    std::vector<std::string> listed;
    ASSERT_TRUE(succeeded(stack_.listReaders(listed)));
    EXPECT_EQ(readerNames(), listed);
  }

  int images_ = 0;
};

TEST_F(Readers, SelectionByPrefixTakesTheFirstListedReader) {
  constexpr char kDesk[] = "Kestrel Desk";
  stack_.addReader(kDesk);
  PCSCSTACK_START_OR_SKIP(stack_);
  const std::string empty = PcscStack::readerName(kDesk, 0);
  const std::string holding = PcscStack::readerName(kDesk, 1);
  // The card sits in the reader listed second, so a prefix that matches both finds no card.
  const cardsim::CardImage image = insertFullSample(holding);
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  expectListingOfPcscLite();
  EXPECT_EQ(readerNames(), (std::vector<std::string>{empty, holding}));

  const struct {
    std::string prefix;
    int32_t selected;   // SelectReader
    int32_t processed;  // the sdProcessNewCard that follows
  } cases[] = {
      {"", EK_ERROR_SUCCESS, EK_SCARD_E_NO_SMARTCARD},
      {"Kestrel Desk", EK_ERROR_SUCCESS, EK_SCARD_E_NO_SMARTCARD},
      {"Kestrel Desk 00 0", EK_ERROR_SUCCESS, EK_SCARD_E_NO_SMARTCARD},
      {empty, EK_ERROR_SUCCESS, EK_SCARD_E_NO_SMARTCARD},
      {holding, EK_ERROR_SUCCESS, EK_ERROR_SUCCESS},
      {holding + " ", EK_SCARD_E_UNKNOWN_READER, EK_SCARD_E_UNKNOWN_READER},
      {"kestrel desk", EK_SCARD_E_UNKNOWN_READER, EK_SCARD_E_UNKNOWN_READER},
      {"Desk", EK_SCARD_E_UNKNOWN_READER, EK_SCARD_E_UNKNOWN_READER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("prefix \"" + c.prefix + "\"");
    EXPECT_EQ(api.SelectReader(c.prefix.c_str()), c.selected);
    EXPECT_EQ(api.sdProcessNewCard(), c.processed);
    if (c.processed == EK_ERROR_SUCCESS) {
      expectAllReadOuts(api, image);
    } else {
      expectReadOutsRefused(api);
    }
  }
}

TEST_F(Readers, CardArrivingAndLeavingAfterTheListing) {
  constexpr char kSlot[] = "Kestrel Slot";
  stack_.addReader(kSlot);
  PCSCSTACK_START_OR_SKIP(stack_);
  const std::string reader = PcscStack::readerName(kSlot, 0);
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  startAndSelect(reader);
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_NO_SMARTCARD);

  // Listed without a card, the reader connects afresh once one is there.
  const cardsim::CardImage image = insertFullSample(reader);
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  expectAllReadOuts(api, image);

  // Gone again: the next read finds no card and forgets the one read before.
  ASSERT_TRUE(succeeded(stack_.removeCard(reader)));
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_NO_SMARTCARD);
  expectReadOutsRefused(api);
  RawRegistration record{};
  EXPECT_EQ(api.sdReadRegistration(&record, 1), EK_SCARD_E_NO_SMARTCARD);
}

TEST_F(Readers, ClassifiedReaderNamesAreListedAndReadNormally) {
  // A contactless model, a model with a lower command length limit, and a name that narrower
  // reader-kind masks than the library's never let through.
  const char* const names[] = {"OMNIKEY CardMan 5x21-CL", "ACG RFID Reader", "Smartware Desk"};
  for (const char* name : names) stack_.addReader(name);
  PCSCSTACK_START_OR_SKIP(stack_);
  cardsim::CardImage images[3];
  for (int i = 0; i < 3; ++i) images[i] = insertFullSample(PcscStack::readerName(names[i], 0));
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  expectListingOfPcscLite();
  EXPECT_EQ(readerNames().size(), 6u);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(api.SelectReader(names[i]), EK_ERROR_SUCCESS);
    ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
    expectAllReadOuts(api, images[i]);
  }
}

}  // namespace
}  // namespace integration

// SPDX-License-Identifier: Apache-2.0
#include "ApiHarness.h"

// Gives the API tests a newly loaded library and simulated readers. SetUp loads the library and
// resolves its exports into api, a test adds readers and calls through api, and TearDown unloads
// before it checks that the fake PC/SC got everything back. The card images come from the samples
// directory.
cardsim::CardImage fullSample() {
  return cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
}

cardsim::CardImage minimalSample() {
  return cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/minimal.json");
}

void ApiTest::SetUp() { reloadLibrary(); }

void ApiTest::TearDown() {
  unloadLibrary();
  // Unloading destroys the reader list, which must give back every context and card handle.
  EXPECT_EQ(fakepcsc::openContexts(), 0) << "PC/SC contexts left open after unloading";
  EXPECT_EQ(fakepcsc::openCardHandles(), 0) << "card handles left open after unloading";
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0) << "PC/SC memory not given back";
}

void ApiTest::unloadLibrary() {
  library_.reset();
  // The pointers led into the unloaded library, so they go back to null with it.
  api = Exports{};
}

void ApiTest::reloadLibrary() {
  // The old library must go first: loading a file that is still loaded only raises its reference
  // count and keeps its state.
  unloadLibrary();
  library_ = std::make_unique<LoadedLibrary>(kLibraryFile);
  ASSERT_TRUE(library_->loaded()) << "cannot load " << kLibraryFile;
  std::string problem;
  ASSERT_TRUE(api.resolve(*library_, problem)) << problem;
}

std::shared_ptr<cardsim::VirtualCard> ApiTest::addReader(const std::string& name,
                                                         const cardsim::CardImage* image) {
  EXPECT_TRUE(fakepcsc::addReader(name)) << name;
  if (image == nullptr) return nullptr;
  auto card = std::make_shared<cardsim::VirtualCard>(*image);
  EXPECT_TRUE(fakepcsc::insertCard(name, card)) << name;
  return card;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void ApiTest::startAndSelect(const std::string& prefix) {
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.SelectReader(prefix.c_str()), EK_ERROR_SUCCESS);
}

std::shared_ptr<cardsim::VirtualCard> ApiTest::readFullSample() {
  auto card = addReaderWithCard(kReader, fullSample());
  startAndSelect();
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  return card;
}

// SPDX-License-Identifier: Apache-2.0
#include "LibraryCase.h"

#include <cstdio>
#include <cstring>

// Runs the library against one simulated reader and card, and compares what separate reads
// deliver. A LibraryCase plugs the card in, then loads the library and resolves its exports;
// startAndSelect has to succeed before the card operations can read anything. cleanRead does this
// in a case of its own and keeps the records and read-outs as the reference against which later
// reads are compared byte for byte.
cardsim::CardImage sampleUnder(cardsim::Protocol protocol) {
  cardsim::CardImage image = fullSample();
  image.protocol = protocol;
  // A card announces its protocol in the ATR, so the two have to change together.
  image.atr = cardsim::defaultAtr(protocol);
  return image;
}

LibraryCase::LibraryCase(const cardsim::CardImage& image) : image_(image) {
  plugIn();
  library_ = std::make_unique<LoadedLibrary>(kLibraryFile);
  std::string problem;
  if (!library_->loaded() || !api.resolve(*library_, problem)) {
    ADD_FAILURE() << "cannot load " << kLibraryFile << ": " << problem;
    // A null library_ marks the case as not loaded; startAndSelect and close then return at once.
    library_.reset();
  }
}

void LibraryCase::close() {
  // The destructor calls close again after an explicit close, so the second call must do nothing.
  if (!library_) return;
  // Unloading comes before the counts below, so that what the library releases while unloading is
  // no longer counted as open.
  library_.reset();
  api = Exports{};
  EXPECT_EQ(fakepcsc::openContexts(), 0) << "PC/SC contexts left open after unloading";
  EXPECT_EQ(fakepcsc::openCardHandles(), 0) << "card handles left open after unloading";
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0) << "PC/SC memory not given back";
}

bool LibraryCase::startAndSelect() {
  if (!library_) return false;
  const int32_t started = api.sdStartup();
  // Called even when sdStartup failed, so that both statuses are reported.
  const int32_t selected = api.SelectReader(kReader);
  EXPECT_EQ(started, EK_ERROR_SUCCESS) << "sdStartup";
  EXPECT_EQ(selected, EK_ERROR_SUCCESS) << "SelectReader";
  return started == EK_ERROR_SUCCESS && selected == EK_ERROR_SUCCESS;
}

void LibraryCase::plugIn() {
  EXPECT_TRUE(fakepcsc::addReader(kReader));
  card = std::make_shared<cardsim::VirtualCard>(image_);
  EXPECT_TRUE(fakepcsc::insertCard(kReader, card));
}

void LibraryCase::replug() {
  EXPECT_TRUE(fakepcsc::removeReader(kReader));
  plugIn();
}

const char* nameOf(CardOperation operation) {
  switch (operation) {
    case CardOperation::ProcessNewCard: return "sdProcessNewCard";
    case CardOperation::Registration1: return "sdReadRegistration(1)";
    case CardOperation::Registration2: return "sdReadRegistration(2)";
    case CardOperation::Registration3: return "sdReadRegistration(3)";
  }
  return "?";
}

// Every byte says "not written", so that a record compares equal only where the call wrote it.
Records::Records() { std::memset(byType, 0xA5, sizeof byType); }

// The type passed is one more than the index: type 2 fills byType[1].
int32_t run(const Exports& api, CardOperation operation, Records& records) {
  switch (operation) {
    case CardOperation::ProcessNewCard: return api.sdProcessNewCard();
    case CardOperation::Registration1: return api.sdReadRegistration(&records.byType[0], 1);
    case CardOperation::Registration2: return api.sdReadRegistration(&records.byType[1], 2);
    case CardOperation::Registration3: return api.sdReadRegistration(&records.byType[2], 3);
  }
  return -1;
}

ReadOuts readOuts(const Exports& api) {
  ReadOuts outs;
  outs.documentStatus = api.sdReadDocumentData(&outs.document);
  outs.vehicleStatus = api.sdReadVehicleData(&outs.vehicle);
  outs.personalStatus = api.sdReadPersonalData(&outs.personal);
  return outs;
}

bool operator==(const ReadOuts& a, const ReadOuts& b) {
  return a.documentStatus == b.documentStatus && a.vehicleStatus == b.vehicleStatus &&
         a.personalStatus == b.personalStatus &&
         std::memcmp(&a.document, &b.document, sizeof a.document) == 0 &&
         std::memcmp(&a.vehicle, &b.vehicle, sizeof a.vehicle) == 0 &&
         std::memcmp(&a.personal, &b.personal, sizeof a.personal) == 0;
}

// Both records start from the same fill pattern, so bytes that neither call wrote compare equal,
// while a byte written in only one shows up unless it happens to equal the pattern.
bool sameRecord(const RawRegistration& a, const RawRegistration& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

CleanRead cleanRead(const cardsim::CardImage& image) {
  SCOPED_TRACE("clean read");
  CleanRead clean;
  LibraryCase session(image);
  // The caller then gets records still holding the fill pattern and statuses of -1.
  if (!session.startAndSelect()) return clean;
  for (CardOperation operation : kFullRead)
    EXPECT_EQ(run(session.api, operation, clean.records), EK_ERROR_SUCCESS) << nameOf(operation);
  // Taken after the card operations, since the read-outs deliver what sdProcessNewCard has read.
  clean.readOuts = readOuts(session.api);
  EXPECT_EQ(clean.readOuts.documentStatus, EK_ERROR_SUCCESS);
  EXPECT_EQ(clean.readOuts.vehicleStatus, EK_ERROR_SUCCESS);
  EXPECT_EQ(clean.readOuts.personalStatus, EK_ERROR_SUCCESS);
  return clean;
}

void expectFullReadAsClean(const Exports& api, const CleanRead& clean, const char* when) {
  Records records;
  for (CardOperation operation : kFullRead)
    EXPECT_EQ(run(api, operation, records), EK_ERROR_SUCCESS) << nameOf(operation) << " " << when;
  for (size_t type = 0; type < 3; ++type)
    EXPECT_TRUE(sameRecord(records.byType[type], clean.records.byType[type]))
        << "record of type " << type + 1 << " " << when;
  EXPECT_TRUE(readOuts(api) == clean.readOuts) << "read-outs " << when;
}

std::string hexCode(uint32_t value) {
  // Needs 11 characters with the terminator; a status of -1 cast to unsigned gives 0xFFFFFFFF, and
  // 0x17 gives 0x00000017.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

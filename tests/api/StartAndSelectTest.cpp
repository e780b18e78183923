// SPDX-License-Identifier: Apache-2.0
// Starting and stopping the library, listing and selecting readers, and the order of the checks
// that every export makes before it looks at the library's state.

#include <cstring>
#include <vector>

#include "ApiHarness.h"

namespace {

using StartAndSelect = ApiTest;

// Takes the library through its states, from loaded to started, reader selected, card read and
// stopped, calling the exports in and out of that order. A successful sdStartup lists the readers
// for as long as the library stays loaded, SelectReader picks one by the start of its name and
// drops the card read, and sdProcessNewCard fills the cache from the selected reader. Stopping
// keeps the list, the selection and the cache, while unloading releases them. Call counts of the
// fake show whether PC/SC was reached at all.
TEST_F(StartAndSelect, StartupWithoutReadersFailsAndStaysStopped) {
  EXPECT_EQ(api.sdStartup(), EK_SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(api.sdCleanup(), EK_ERROR_SERVICE_NOT_ACTIVE);
  // The list was not filled, so a reader attached now is found by the next start.
  addReader(kReader);
  EXPECT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
}

TEST_F(StartAndSelect, SecondStartupIsRefusedAndDoesNotListAgain) {
  addReader(kReader);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  // Counted after the first start and compared later, so the test does not depend on how many
  // calls one listing takes.
  const int32_t listings = fakepcsc::callCount(fakepcsc::Function::ListReaders);
  EXPECT_EQ(api.sdStartup(), EK_ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::ListReaders), listings);
}

TEST_F(StartAndSelect, CleanupBeforeStartupIsRefused) {
  EXPECT_EQ(api.sdCleanup(), EK_ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(StartAndSelect, ReadersAreListedOncePerLoading) {
  addReader("Reader A");
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.SelectReader("Reader A"), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  addReader("Reader B");
  EXPECT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  // Still selected after the stop, and the reader attached in between is not known.
  EXPECT_EQ(api.SelectReader("Reader B"), EK_SCARD_E_UNKNOWN_READER);
  char name[64];
  int32_t size = sizeof name;
  // Index 1 would be Reader B. The buffer and size are valid, so only the index can be the reason
  // for the refusal.
  EXPECT_EQ(api.GetReaderName(1, name, &size), EK_SCARD_E_UNKNOWN_READER);
  // Only a new loading lists again.
  reloadLibrary();
  // The fake was not reset, so both readers are still attached and the fresh listing finds them.
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.SelectReader("Reader B"), EK_ERROR_SUCCESS);
}

TEST_F(StartAndSelect, SelectionSurvivesCleanup) {
  addReaderWithCard(kReader, fullSample());
  startAndSelect();
  ASSERT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  // There was no second SelectReader, so success here means that the earlier selection is still in
  // force.
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
}

// Every export that tests a pointer does so before it looks at whether the library started.
TEST_F(StartAndSelect, PointerChecksComeBeforeTheStartedCheck) {
  char buffer[16];
  int32_t size = sizeof buffer;
  RawRegistration raw;
  EXPECT_EQ(api.GetReaderName(0, nullptr, &size), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.GetReaderName(0, buffer, nullptr), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.SelectReader(nullptr), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.sdReadRegistration(nullptr, 1), EK_ERROR_INVALID_PARAMETER);
  // 0 and 4 lie just outside the valid types 1 to 3, and this check too comes before the started
  // check.
  EXPECT_EQ(api.sdReadRegistration(&raw, 0), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.sdReadRegistration(&raw, 4), EK_ERROR_INVALID_PARAMETER);
  // The three cache read-outs report a null pointer with a code of their own, and do so before
  // they would refuse because no card was read.
  EXPECT_EQ(api.sdReadDocumentData(nullptr), EK_E_POINTER);
  EXPECT_EQ(api.sdReadVehicleData(nullptr), EK_E_POINTER);
  EXPECT_EQ(api.sdReadPersonalData(nullptr), EK_E_POINTER);
}

TEST_F(StartAndSelect, ExportsNeedingAStartedLibraryRefuseBeforeStartup) {
  // A usable card is present, so the refusals below can only come from the missing startup.
  addReaderWithCard(kReader, fullSample());
  char buffer[64];
  int32_t size = sizeof buffer;
  // A known fill lets the comparison below notice any byte written by the refused call.
  std::vector<uint8_t> before(sizeof(RawRegistration), 0xA5);
  RawRegistration raw;
  std::memcpy(&raw, before.data(), sizeof raw);
  EXPECT_EQ(api.GetReaderName(0, buffer, &size), EK_ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(api.SelectReader(kReader), EK_ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(api.sdReadRegistration(&raw, 1), EK_ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(std::memcmp(&raw, before.data(), sizeof raw), 0) << "record written before startup";
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::Transmit), 0);
}

TEST_F(StartAndSelect, GetReaderNameNeedsRoomForTheTerminatingZero) {
  const std::string name = "Kestrel Reader";  // 14 characters
  addReader(name);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);

  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // 14 leaves no room for the terminating zero; the refused call stores the size needed, 14 + 1 =
  // 15.
  int32_t size = static_cast<int32_t>(name.size());
  EXPECT_EQ(api.GetReaderName(0, buffer, &size), EK_SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 15);
  EXPECT_EQ(buffer[0], 'x') << "buffer touched although too small";

  // A negative size must count as too small; compared as unsigned it would look huge and the name
  // would be written.
  size = -1;
  EXPECT_EQ(api.GetReaderName(0, buffer, &size), EK_SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 15);

  size = 15;
  EXPECT_EQ(api.GetReaderName(0, buffer, &size), EK_ERROR_SUCCESS);
  EXPECT_EQ(size, 15);
  EXPECT_STREQ(buffer, name.c_str());
  // The zero sits at index 14, so index 15 is the first byte outside the announced size.
  EXPECT_EQ(buffer[15], 'x') << "written beyond the announced size";
}

TEST_F(StartAndSelect, GetReaderNameZeroFillsTheAnnouncedSize) {
  addReader("Short");
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  char buffer[24];
  std::memset(buffer, 'x', sizeof buffer);
  // Less than the real 24 bytes, so the last four show whether the library stays within the
  // announced size.
  int32_t size = 20;
  ASSERT_EQ(api.GetReaderName(0, buffer, &size), EK_ERROR_SUCCESS);
  // The size handed back counts the name and its zero, 5 + 1, although all 20 announced bytes are
  // written. A caller must therefore never announce more than the buffer holds.
  EXPECT_EQ(size, 6);
  for (int i = 5; i < 20; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
  for (int i = 20; i < 24; ++i) EXPECT_EQ(buffer[i], 'x') << "byte " << i;
}

TEST_F(StartAndSelect, GetReaderNameListsInOrderAndRefusesIndexesOutside) {
  const std::vector<std::string> names = {"Reader One", "Reader Two", "Reader Three"};
  for (const std::string& name : names) addReader(name);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  for (int32_t i = 0; i < 3; ++i) {
    char buffer[64];
    int32_t size = sizeof buffer;
    ASSERT_EQ(api.GetReaderName(i, buffer, &size), EK_ERROR_SUCCESS) << i;
    EXPECT_EQ(buffer, names[static_cast<size_t>(i)]);
  }
  // 3 is the first index past the three names, and -1 must be refused rather than used as an
  // offset.
  for (int32_t index : {-1, 3, 1000}) {
    char buffer[64];
    int32_t size = sizeof buffer;
    EXPECT_EQ(api.GetReaderName(index, buffer, &size), EK_SCARD_E_UNKNOWN_READER) << index;
  }
}

// selected is null exactly where status is EK_SCARD_E_UNKNOWN_READER, so a failed selection has no
// card to reach.
struct SelectionCase {
  const char* prefix;
  int32_t status;
  const char* selected;  // reader whose card the selection reaches, or null
};

TEST_F(StartAndSelect, SelectReaderTakesTheFirstReaderWhoseNameBeginsWithTheText) {
  // Each reader holds a card with another application identifier, so a card read tells which
  // reader was selected: only the card in "Alpha Reader 1" is a registration card.
  cardsim::CardImage registration = fullSample();
  cardsim::CardImage other = fullSample();
  other.aid = {0xA0, 0x00, 0x00, 0x00, 0x99};
  addReaderWithCard("Alpha Reader 1", registration);
  addReaderWithCard("Alpha Reader 2", other);
  addReaderWithCard("Beta", other);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);

  // An empty text begins every name and so takes the first reader listed; "Alpha" fits two readers
  // and takes the earlier one.
  const SelectionCase cases[] = {
      {"", EK_ERROR_SUCCESS, "Alpha Reader 1"},
      {"Alpha", EK_ERROR_SUCCESS, "Alpha Reader 1"},
      {"Alpha Reader 1", EK_ERROR_SUCCESS, "Alpha Reader 1"},
      {"Alpha Reader 2", EK_ERROR_SUCCESS, "Alpha Reader 2"},
      {"Beta", EK_ERROR_SUCCESS, "Beta"},
      {"Beta Reader", EK_SCARD_E_UNKNOWN_READER, nullptr},  // longer than the name
      {"alpha", EK_SCARD_E_UNKNOWN_READER, nullptr},        // case matters
      {"Reader", EK_SCARD_E_UNKNOWN_READER, nullptr},       // inside, not at the start
  };
  // The library is not reloaded between cases, so each selection must replace the one before:
  // after "Beta" succeeds, "Beta Reader" has to leave nothing selected.
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(api.SelectReader(c.prefix), c.status) << '"' << c.prefix << '"';
    // Turns the reader into the status that reading its card gives: success for the registration
    // card, unsupported for the other identifier, unknown reader when nothing is selected.
    const int32_t expected = c.selected == nullptr ? EK_SCARD_E_UNKNOWN_READER
                             : std::string(c.selected) == "Alpha Reader 1"
                                 ? EK_ERROR_SUCCESS
                                 : EK_SCARD_E_CARD_UNSUPPORTED;
    EXPECT_EQ(api.sdProcessNewCard(), expected) << '"' << c.prefix << '"';
  }
}

TEST_F(StartAndSelect, FailedSelectionLeavesNoReaderSelected) {
  addReaderWithCard(kReader, fullSample());
  startAndSelect();
  EXPECT_EQ(api.SelectReader("Nothing like it"), EK_SCARD_E_UNKNOWN_READER);
  // A valid selection existed before, so this status shows that the failed call cleared it.
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_UNKNOWN_READER);
  RawRegistration raw;
  EXPECT_EQ(api.sdReadRegistration(&raw, 1), EK_SCARD_E_UNKNOWN_READER);
}

TEST_F(StartAndSelect, EverySelectReaderForgetsTheCardRead) {
  readFullSample();
  DocumentData document;
  ASSERT_EQ(api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
  // sdCleanup keeps the cache.
  ASSERT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  // Selecting, even the same reader, or failing to select, forgets it.
  for (const char* name : {kReader, "No such reader", static_cast<const char*>(nullptr)}) {
    // The previous round emptied the cache and may have dropped the selection, so both are built
    // again before each name is tried.
    ASSERT_EQ(api.SelectReader(kReader), EK_ERROR_SUCCESS);
    ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
    // The status is ignored because it differs between the three names; what counts is that even
    // the refused null pointer empties the cache.
    api.SelectReader(name);
    EXPECT_EQ(api.sdReadDocumentData(&document), EK_ERROR_INVALID_ACCESS)
        << (name ? name : "null");
  }
}

TEST_F(StartAndSelect, UnloadingReleasesEveryContextAndHandle) {
  addReaderWithCard("Reader with card", fullSample());
  addReader("Empty reader");
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  // Startup alone already opens a context and a card handle; without this check, the zeros after
  // unloading would prove nothing.
  EXPECT_GT(fakepcsc::openContexts(), 0);
  EXPECT_GT(fakepcsc::openCardHandles(), 0);
  // sdCleanup is not called first, so unloading by itself has to release everything.
  unloadLibrary();
  EXPECT_EQ(fakepcsc::openContexts(), 0);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
}

TEST_F(StartAndSelect, LoadingAndUnloadingWithoutCallsOpensNoContext) {
  for (int i = 0; i < 20; ++i) reloadLibrary();
  // A context is established by a call to the library and not by loading it, so a host that only
  // loads and unloads it never reaches PC/SC.
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::EstablishContext), 0);
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Exhausted memory at every allocation an export makes: for n = 1, 2, ... until the export runs
// through without reaching its n-th allocation, the export runs once with only that allocation
// failing and once with it and every later one failing. No exception may leave the export (it
// would end the program), the status must be SCARD_E_NO_MEMORY or the one the design's own
// handler gives (11 while re-encoding, 13 from a parser; the read-outs allocate nothing at
// all), nothing may leak, and the next call, with memory back, must succeed.

#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "LibraryCase.h"
#include "LibraryHeap.h"

namespace {

using libraryheap::FailingAllocations;

// No export of a card read makes nearly this many allocations.
constexpr int64_t kMostAllocations = 100000;

void watchLibraryOf(const Exports& api) {
  libraryheap::watch(reinterpret_cast<const void*>(api.sdStartup));
}

std::string statusText(int32_t status) { return hexCode(static_cast<uint32_t>(status)); }

// What failed in one run of an export.
struct Failures {
  bool any;
  bool onlyQuiet;  // every failed allocation was of the nothrow form
};

// Runs every case for one export; returns the number of runs. `prepare` brings a fresh case to
// the point where the export is called; `judge` gets the status and what failed, and then checks
// that the library recovers.
template <typename Prepare, typename Call, typename Judge>
int32_t failEveryAllocation(const char* exportName, Prepare prepare, Call call, Judge judge) {
  int32_t runs = 0;
  for (int64_t n = 1; n < kMostAllocations; ++n) {
    bool reached = false;
    for (bool onwards : {false, true}) {
      if (onwards && !reached) break;
      SCOPED_TRACE(std::string(exportName) + (onwards ? " with allocations from " : " with allocation ") +
                   std::to_string(n) + (onwards ? " on failing" : " failing"));
      const int64_t blocksBefore = libraryheap::figures().liveBlocks;
      {
        LibraryCase session(fullSample());
        if (!session.loaded()) return runs;
        watchLibraryOf(session.api);
        if (!prepare(session)) return runs;
        int32_t status = 0;
        Failures failures{};
        {
          FailingAllocations failing(n, onwards);
          status = call(session.api);
          failures = {failing.failed() > 0, failing.failed() == failing.failedQuietly()};
        }
        if (!onwards) reached = failures.any;
        judge(session.api, status, failures);
      }
      EXPECT_EQ(libraryheap::figures().liveBlocks, blocksBefore)
          << "blocks the library allocated are not freed after unloading";
      libraryheap::forget();
      ++runs;
    }
    if (!reached) return runs;
  }
  ADD_FAILURE() << exportName << " still allocates after " << kMostAllocations << " allocations";
  return runs;
}

bool startOnly(LibraryCase& session) { return session.startAndSelect(); }

bool startAndProcess(LibraryCase& session) {
  if (!session.startAndSelect()) return false;
  const int32_t processed = session.api.sdProcessNewCard();
  EXPECT_EQ(processed, EK_ERROR_SUCCESS) << "sdProcessNewCard before the export";
  return processed == EK_ERROR_SUCCESS;
}

void expectAllSeen(const std::set<int32_t>& seen, const std::set<int32_t>& wanted,
                   const char* exportName) {
  for (int32_t status : wanted)
    EXPECT_TRUE(seen.count(status) != 0)
        << exportName << " never returned " << statusText(status) << " under failing allocations";
}

class AllocationFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clean_ = new CleanRead(cleanRead(fullSample())); }
  static void TearDownTestSuite() {
    delete clean_;
    clean_ = nullptr;
  }
  static void report(const char* what, int32_t runs) {
    std::cout << what << ": " << runs << " allocation failure cases run" << std::endl;
  }
  static const CleanRead& clean() { return *clean_; }

 private:
  static CleanRead* clean_;
};

CleanRead* AllocationFailures::clean_ = nullptr;

TEST_F(AllocationFailures, TheLibraryAllocatesThroughThisProgramsOperatorNew) {
  LibraryCase session(fullSample());
  ASSERT_TRUE(session.loaded());
  const int64_t blocksBefore = libraryheap::figures().liveBlocks;
  watchLibraryOf(session.api);
  ASSERT_EQ(session.api.sdStartup(), EK_ERROR_SUCCESS);
  const libraryheap::Figures started = libraryheap::figures();
  EXPECT_GT(started.allocations, 0) << "the library's allocations do not reach this program";
  EXPECT_GT(started.liveBlocks, blocksBefore) << "the listed reader holds no blocks";
  session.close();
  EXPECT_EQ(libraryheap::figures().liveBlocks, blocksBefore);
  libraryheap::forget();
}

// A second reader, so that memory can run out after the first one was listed.
constexpr const char* kSecondReader = "Kestrel Test Reader 1";

bool addSecondReader(LibraryCase&) {
  return fakepcsc::addReader(kSecondReader) &&
         fakepcsc::insertCard(kSecondReader, std::make_shared<cardsim::VirtualCard>(fullSample()));
}

std::string readerName(const Exports& api, int32_t index) {
  char name[64] = {};
  int32_t size = sizeof name;
  const int32_t status = api.GetReaderName(index, name, &size);
  return status == EK_ERROR_SUCCESS ? std::string(name) : statusText(status);
}

TEST_F(AllocationFailures, Startup) {
  std::set<int32_t> seen;
  const int32_t runs = failEveryAllocation(
      "sdStartup", addSecondReader,
      [](const Exports& api) { return api.sdStartup(); },
      [&](const Exports& api, int32_t status, Failures failures) {
        if (!failures.any) {
          EXPECT_EQ(status, EK_ERROR_SUCCESS);
          return;
        }
        seen.insert(status);
        // Only the reader's semaphore is made with the nothrow form; no operation of the library
        // takes it, so a reader without one works.
        if (status == EK_ERROR_SUCCESS && failures.onlyQuiet) {
          EXPECT_EQ(api.sdStartup(), EK_ERROR_SERVICE_ALREADY_RUNNING);
        } else {
          EXPECT_EQ(statusText(status), statusText(EK_SCARD_E_NO_MEMORY));
          EXPECT_EQ(api.SelectReader(kReader), EK_ERROR_SERVICE_NOT_ACTIVE) << "started anyway";
          EXPECT_EQ(api.sdStartup(), EK_ERROR_SUCCESS) << "sdStartup with memory back";
        }
        // Each reader is listed once, whole, and reads the card.
        EXPECT_EQ(readerName(api, 0), kReader);
        EXPECT_EQ(readerName(api, 1), kSecondReader);
        EXPECT_EQ(readerName(api, 2), statusText(EK_SCARD_E_UNKNOWN_READER)) << "listed twice";
        EXPECT_EQ(api.SelectReader(kReader), EK_ERROR_SUCCESS);
        expectFullReadAsClean(api, clean(), "after sdStartup ran out of memory");
      });
  expectAllSeen(seen, {EK_SCARD_E_NO_MEMORY}, "sdStartup");
  report("sdStartup", runs);
}

TEST_F(AllocationFailures, ProcessNewCard) {
  std::set<int32_t> seen;
  const int32_t runs = failEveryAllocation(
      "sdProcessNewCard", startOnly, [](const Exports& api) { return api.sdProcessNewCard(); },
      [&](const Exports& api, int32_t status, Failures failures) {
        if (!failures.any) {
          EXPECT_EQ(status, EK_ERROR_SUCCESS);
          return;
        }
        seen.insert(status);
        EXPECT_TRUE(status == EK_SCARD_E_NO_MEMORY || status == EK_ERROR_BAD_FORMAT ||
                    status == EK_ERROR_INVALID_DATA)
            << statusText(status);
        EXPECT_EQ(readOuts(api).documentStatus, EK_ERROR_INVALID_ACCESS) << "a card read anyway";
        expectFullReadAsClean(api, clean(), "after sdProcessNewCard ran out of memory");
      });
  // Each path of the design is taken: reading a file, re-encoding it, parsing it.
  expectAllSeen(seen, {EK_SCARD_E_NO_MEMORY, EK_ERROR_BAD_FORMAT, EK_ERROR_INVALID_DATA},
                "sdProcessNewCard");
  report("sdProcessNewCard", runs);
}

int32_t readOutInto(const Exports& api, DocumentData& data) { return api.sdReadDocumentData(&data); }
int32_t readOutInto(const Exports& api, VehicleData& data) { return api.sdReadVehicleData(&data); }
int32_t readOutInto(const Exports& api, PersonalData& data) { return api.sdReadPersonalData(&data); }

// A read-out allocates nothing, its dates included: with every allocation failing it must not
// reach a single one and must deliver exactly what a clean read-out does.
template <typename Structure>
int32_t failEveryAllocationOfReadOut(const char* exportName, const Structure& cleanData) {
  Structure data;
  return failEveryAllocation(
      exportName, startAndProcess, [&](const Exports& api) { return readOutInto(api, data); },
      [&](const Exports&, int32_t status, Failures failures) {
        EXPECT_FALSE(failures.any) << "the read-out allocated";
        EXPECT_EQ(status, EK_ERROR_SUCCESS);
        EXPECT_EQ(std::memcmp(&data, &cleanData, sizeof data), 0) << "another read-out than a clean one";
      });
}

TEST_F(AllocationFailures, ReadOuts) {
  report("sdReadDocumentData",
         failEveryAllocationOfReadOut("sdReadDocumentData", clean().readOuts.document));
  report("sdReadVehicleData",
         failEveryAllocationOfReadOut("sdReadVehicleData", clean().readOuts.vehicle));
  report("sdReadPersonalData",
         failEveryAllocationOfReadOut("sdReadPersonalData", clean().readOuts.personal));
}

TEST_F(AllocationFailures, ReadRegistration) {
  for (int32_t type = 1; type <= 3; ++type) {
    std::set<int32_t> seen;
    const std::string name = "sdReadRegistration(" + std::to_string(type) + ")";
    RawRegistration record;
    const RawRegistration& cleanRecord = clean().records.byType[type - 1];
    const int32_t runs = failEveryAllocation(
        name.c_str(), startAndProcess,
        [&](const Exports& api) {
          record = Records().byType[0];
          return api.sdReadRegistration(&record, type);
        },
        [&](const Exports& api, int32_t status, Failures failures) {
          if (!failures.any) {
            EXPECT_EQ(status, EK_ERROR_SUCCESS);
            EXPECT_TRUE(sameRecord(record, cleanRecord));
            return;
          }
          seen.insert(status);
          EXPECT_TRUE(status == EK_SCARD_E_NO_MEMORY || status == EK_ERROR_BAD_FORMAT)
              << statusText(status);
          EXPECT_TRUE(readOuts(api) == clean().readOuts) << "the cache changed";
          Records again;
          EXPECT_EQ(api.sdReadRegistration(&again.byType[type - 1], type), EK_ERROR_SUCCESS)
              << "with memory back";
          EXPECT_TRUE(sameRecord(again.byType[type - 1], cleanRecord)) << "with memory back";
        });
    expectAllSeen(seen, {EK_SCARD_E_NO_MEMORY, EK_ERROR_BAD_FORMAT}, name.c_str());
    report(name.c_str(), runs);
  }
}

}  // namespace

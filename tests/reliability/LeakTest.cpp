// SPDX-License-Identifier: Apache-2.0
// Leaks over many cycles: the same card read again and again by one loaded library must deliver
// the same every time and keep the library's heap flat (measured through the program's
// operator new on Linux; LeakSanitizer in the asan preset checks that no byte is lost at exit),
// and loading and unloading the library many times must leave no PC/SC context or handle open.

#include <cstring>
#include <iostream>

#include "LibraryCase.h"

#if !defined(_WIN32)
#include "LibraryHeap.h"
#endif

namespace {

constexpr int32_t kCycles = 10000;
constexpr int32_t kFirstMeasuredCycle = 100;
// The fake logs every exchange; plugging the reader in again now and then drops the log, so that
// the fake's memory stays small. The library connects to the new card on its own.
constexpr int32_t kCyclesPerPlugging = 100;
constexpr int32_t kLoadings = 1000;

#if !defined(_WIN32)
struct HeapFigures {
  bool measured = false;
  libraryheap::Figures figures{};
};
HeapFigures libraryHeapNow() { return {true, libraryheap::figures()}; }
#else
struct HeapFigures {
  bool measured = false;
};
HeapFigures libraryHeapNow() { return {}; }
#endif

// One cycle: the card processed, read out, and its three triples read raw; true when each call
// succeeded and delivered what the first cycle did.
bool cycleAsClean(const Exports& api, const CleanRead& clean) {
  if (api.sdProcessNewCard() != EK_ERROR_SUCCESS) return false;
  if (!(readOuts(api) == clean.readOuts)) return false;
  Records records;
  for (size_t i = 1; i < kOperations; ++i) {
    if (run(api, kFullRead[i], records) != EK_ERROR_SUCCESS) return false;
    if (!sameRecord(records.byType[i - 1], clean.records.byType[i - 1])) return false;
  }
  return true;
}

TEST(Leaks, TenThousandCyclesKeepResultsAndTheLibraryHeapFlat) {
  const CleanRead clean = cleanRead(fullSample());
  LibraryCase session(fullSample());
  ASSERT_TRUE(session.loaded());
#if !defined(_WIN32)
  const int64_t blocksBefore = libraryheap::figures().liveBlocks;
  libraryheap::watch(reinterpret_cast<const void*>(session.api.sdStartup));
#endif
  ASSERT_TRUE(session.startAndSelect());

  HeapFigures first;
  HeapFigures last;
  int32_t failedCycles = 0;
  for (int32_t cycle = 1; cycle <= kCycles; ++cycle) {
    if (!cycleAsClean(session.api, clean) && ++failedCycles <= 3) {
      ADD_FAILURE() << "cycle " << cycle << " did not read the card as the clean read did";
    }
    EXPECT_LE(fakepcsc::openContexts(), 1);
    EXPECT_LE(fakepcsc::openCardHandles(), 1);
    if (cycle == kFirstMeasuredCycle) first = libraryHeapNow();
    if (cycle == kCycles) last = libraryHeapNow();
    if (cycle % kCyclesPerPlugging == 0) session.replug();
  }
  EXPECT_EQ(failedCycles, 0);
  std::cout << kCycles << " cycles run" << std::endl;

#if !defined(_WIN32)
  std::cout << "library heap in use at cycle " << kFirstMeasuredCycle << ": "
            << first.figures.liveBytes << " bytes in " << first.figures.liveBlocks
            << " blocks; at cycle " << kCycles << ": " << last.figures.liveBytes << " bytes in "
            << last.figures.liveBlocks << " blocks; " << last.figures.allocations
            << " allocations in all" << std::endl;
  EXPECT_TRUE(first.measured && last.measured);
  EXPECT_EQ(last.figures.liveBytes, first.figures.liveBytes) << "the library's heap grows";
  EXPECT_EQ(last.figures.liveBlocks, first.figures.liveBlocks) << "the library's heap grows";
  session.close();
  EXPECT_EQ(libraryheap::figures().liveBlocks, blocksBefore)
      << "blocks the library allocated are not freed after unloading";
  libraryheap::forget();
#endif
}

TEST(Leaks, AThousandLoadingsLeaveNoContextOpen) {
  fakepcsc::Session fake;
  ASSERT_TRUE(fakepcsc::addReader(kReader));
  ASSERT_TRUE(fakepcsc::insertCard(kReader, std::make_shared<cardsim::VirtualCard>(fullSample())));
  int32_t failedLoadings = 0;
  for (int32_t loading = 1; loading <= kLoadings; ++loading) {
#if !defined(_WIN32)
    const int64_t blocksBefore = libraryheap::figures().liveBlocks;
#endif
    {
      LoadedLibrary library(kLibraryFile);
      Exports api;
      std::string problem;
      ASSERT_TRUE(library.loaded() && api.resolve(library, problem)) << problem;
#if !defined(_WIN32)
      libraryheap::watch(reinterpret_cast<const void*>(api.sdStartup));
#endif
      const bool read = api.sdStartup() == EK_ERROR_SUCCESS &&
                        api.SelectReader(kReader) == EK_ERROR_SUCCESS &&
                        api.sdProcessNewCard() == EK_ERROR_SUCCESS;
      if (!read && ++failedLoadings <= 3) ADD_FAILURE() << "loading " << loading << " read no card";
    }
#if !defined(_WIN32)
    libraryheap::forget();
    if (libraryheap::figures().liveBlocks != blocksBefore) {
      ADD_FAILURE() << "after unloading " << loading << ": "
                    << libraryheap::figures().liveBlocks - blocksBefore << " library blocks kept";
      break;
    }
#endif
    if (fakepcsc::openContexts() != 0 || fakepcsc::openCardHandles() != 0) {
      ADD_FAILURE() << "after unloading " << loading << ": " << fakepcsc::openContexts()
                    << " contexts and " << fakepcsc::openCardHandles() << " card handles open";
      break;
    }
  }
  EXPECT_EQ(failedLoadings, 0);
  std::cout << kLoadings << " loadings run" << std::endl;
}

}  // namespace

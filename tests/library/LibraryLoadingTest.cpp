// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>

#include "LoadedLibrary.h"
#include "eKestrelAPI.h"

// Checks the public header and the loading of the library file from a host's side. Structure sizes
// and status code comparisons come from helpers compiled as C, and the C++ side holds its own
// values against them. The loading cases open the library at run time, fetch sdCleanup and call it
// without a start before it, which must report that the service is not active.
extern "C" int ekestrelStructureSizesSeenFromC(int which);

namespace {

TEST(PublicHeader, StructuresHaveTheSameSizeInCAndCpp) {
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(0), static_cast<int>(sizeof(DocumentData)));
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(1), static_cast<int>(sizeof(VehicleData)));
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(2), static_cast<int>(sizeof(PersonalData)));
  // A plain number instead of sizeof: a change that moved the C and the C++ size together would
  // still show here.
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(3), 9228);
}

#if !defined(_WIN32)
extern "C" int ekestrelCodesPcscLiteFirst(int32_t status);
extern "C" int ekestrelCodesPcscLiteLast(int32_t status);

// A C host with pcsc-lite's header beside ours, in either order, compares a status code right
// with the EK_ names and EK_SAME_CODE, and pcsc-lite keeps its own values.
TEST(PublicHeader, ComparesRightNextToPcscLiteInEitherOrder) {
  for (auto codes : {ekestrelCodesPcscLiteFirst, ekestrelCodesPcscLiteLast}) {
    // Each bit stands for one comparison in the C helper, so a wrong result tells which one
    // failed: all five give 31, the last two 24.
    EXPECT_EQ(codes(EK_SCARD_E_NO_READERS_AVAILABLE), 1 | 2 | 4 | 8 | 16);
    EXPECT_EQ(codes(EK_SCARD_E_NO_SMARTCARD), 8 | 16);
  }
}
#endif

using NoArgumentExport = int32_t(EKESTREL_CALL*)();

TEST(LibraryLoading, LoadsAndFindsSdCleanupByName) {
  LoadedLibrary library(kLibraryFile);
  ASSERT_TRUE(library.loaded());
  auto cleanup = library.function<NoArgumentExport>("sdCleanup");
  ASSERT_NE(cleanup, nullptr);
  EXPECT_EQ(cleanup(), EK_ERROR_SERVICE_NOT_ACTIVE);
}

#if defined(_WIN32)
TEST(LibraryLoading, SdCleanupHasOrdinalThree) {
  LoadedLibrary library(kLibraryFile);
  ASSERT_TRUE(library.loaded());
  void* byName = library.byName("sdCleanup");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(library.byOrdinal(3), byName);
}
#endif

TEST(LibraryLoading, ReloadingStartsStoppedAgain) {
  for (int round = 0; round < 3; ++round) {
    // The object lives for one round only, so each round opens the library anew and must not find
    // state from the round before.
    LoadedLibrary library(kLibraryFile);
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(library.function<NoArgumentExport>("sdCleanup")(), EK_ERROR_SERVICE_NOT_ACTIVE);
  }
}

}  // namespace

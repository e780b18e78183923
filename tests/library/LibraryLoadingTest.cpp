#include <gtest/gtest.h>

#include <cstdint>

#include "LoadedLibrary.h"
#include "eKestrelAPI.h"

extern "C" int ekestrelStructureSizesSeenFromC(int which);

namespace {

TEST(PublicHeader, StructuresHaveTheSameSizeInCAndCpp) {
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(0), static_cast<int>(sizeof(DocumentData)));
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(1), static_cast<int>(sizeof(VehicleData)));
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(2), static_cast<int>(sizeof(PersonalData)));
  EXPECT_EQ(ekestrelStructureSizesSeenFromC(3), 9228);
}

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
    LoadedLibrary library(kLibraryFile);
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(library.function<NoArgumentExport>("sdCleanup")(), EK_ERROR_SERVICE_NOT_ACTIVE);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>

#include "LoadedLibrary.h"
#include "eKestrelAPI.h"

namespace {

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

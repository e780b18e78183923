// SPDX-License-Identifier: Apache-2.0
#include "RawFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace ekread {
namespace {

namespace fs = std::filesystem;

// Checks both halves of the raw-file output: the names and byte ranges that rawFiles derives from
// a registration record and a type, and how writeRawFiles puts pairs of name and bytes into a
// folder. The naming tests work in memory, while the writing tests share a fixture that gives each
// one its own temporary root. Success is an empty string and failure a message, so the refusal
// tests look for part of that message and then check that what was on disk is unchanged. Contents
// are read back in binary mode, so comparisons are byte for byte.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RawFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() / ("ekestrel-read-test-" + std::to_string(seed()));
    fs::create_directories(root);
  }
  void TearDown() override {
    // The overload with an error code does not throw for a file system error, so a failed clean-up
    // cannot fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
};

TEST(RawFileNames, FollowTheType) {
  auto record = std::make_unique<RawRegistration>();
  const struct {
    int32_t type;
    const char* d;
    const char* e;
    const char* c;
  } cases[] = {{1, "D001.bin", "E001.bin", "C001.bin"},
               {2, "D011.bin", "E011.bin", "C011.bin"},
               {3, "D021.bin", "E021.bin", "C021.bin"}};
  for (const auto& c : cases) {
    const std::vector<RawFile> files = rawFiles(*record, c.type);
    // Must stop the test on a wrong size, because the lines below index three elements.
    ASSERT_EQ(files.size(), 3u) << c.type;
    EXPECT_EQ(files[0].name, c.d);
    EXPECT_EQ(files[1].name, c.e);
    EXPECT_EQ(files[2].name, c.c);
  }
  EXPECT_TRUE(rawFiles(*record, 0).empty());
  EXPECT_TRUE(rawFiles(*record, 4).empty());
}

TEST(RawFileNames, LengthsAreTrustedOnlyWithinTheirAreas) {
  auto record = std::make_unique<RawRegistration>();
  record->dFileLength = 4096;
  record->eFileLength = 5000;  // more than its 1024-byte area
  record->cFileLength = -7;
  const std::vector<RawFile> files = rawFiles(*record, 1);
  EXPECT_EQ(files[0].bytes.size(), 4096u);
  // A length above its area is cut to the area, 5000 to 1024, and a negative one counts as empty:
  // -7 must not turn into a huge unsigned size.
  EXPECT_EQ(files[1].bytes.size(), 1024u);
  EXPECT_EQ(files[2].bytes.size(), 0u);
  // The bytes point into the record instead of being copied, so the record must outlive the list.
  EXPECT_EQ(static_cast<const void*>(files[1].bytes.data()), record->eFile);
}

TEST_F(RawFilesTest, WritesBytesExactlyAndReplacesOldFiles) {
  // Bytes that a text-mode stream would change.
  const std::string d("\x30\x0A\x0D\x1A\x00\xFF", 6);
  const std::string e = "E";
  const fs::path folder = root / "out";
  fs::create_directory(folder);
  // Longer than the new one-byte content, so a write that did not truncate would leave a tail
  // behind.
  std::ofstream(folder / "E001.bin") << "an older and longer content";

  EXPECT_EQ(writeRawFiles(folder.string(), {{"D001.bin", d}, {"E001.bin", e}, {"C001.bin", ""}}),
            "");
  EXPECT_EQ(contentOf(folder / "D001.bin"), d);
  EXPECT_EQ(contentOf(folder / "E001.bin"), e);
  EXPECT_TRUE(fs::exists(folder / "C001.bin"));
  EXPECT_EQ(fs::file_size(folder / "C001.bin"), 0u);
}

TEST_F(RawFilesTest, CreatesAMissingFolderButNotItsParents) {
  EXPECT_EQ(writeRawFiles((root / "new").string(), {{"D011.bin", "x"}}), "");
  EXPECT_EQ(contentOf(root / "new" / "D011.bin"), "x");

  const std::string error = writeRawFiles((root / "missing" / "deeper").string(), {{"D011.bin", "x"}});
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  // Two levels are missing here, and the refusal must not leave the upper one behind.
  EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(RawFilesTest, RefusesAFileAsFolder) {
  std::ofstream(root / "plain") << "x";
  const std::string error = writeRawFiles((root / "plain").string(), {{"D001.bin", "x"}});
  EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
  EXPECT_EQ(contentOf(root / "plain"), "x");
}

TEST_F(RawFilesTest, RefusesToReplaceAFolder) {
  fs::create_directories(root / "out" / "D001.bin");
  const std::string error = writeRawFiles((root / "out").string(), {{"D001.bin", "x"}});
  EXPECT_NE(error.find("refusing to replace"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(root / "out" / "D001.bin"));
}

// A link must not carry the write to a file outside the folder.
TEST_F(RawFilesTest, RefusesToWriteThroughALink) {
  fs::create_directory(root / "out");
  std::ofstream(root / "victim") << "keep";
  std::error_code linkError;
  fs::create_symlink(root / "victim", root / "out" / "E001.bin", linkError);
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
  const std::string error = writeRawFiles((root / "out").string(), {{"E001.bin", "overwritten"}});
  EXPECT_NE(error.find("refusing to replace"), std::string::npos) << error;
  EXPECT_EQ(contentOf(root / "victim"), "keep");
}

}  // namespace
}  // namespace ekread

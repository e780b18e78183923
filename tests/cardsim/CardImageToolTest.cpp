// SPDX-License-Identifier: Apache-2.0
#include "CardImageTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Samples.h"
#include "TestHex.h"
#include "cardsim/CardImage.h"

namespace cardsim {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Calls the tool's entry point inside the test process, with string streams in place of standard
// output and standard error, so the two can be checked apart. The arguments start with the
// command, without a program name.
ToolRun runTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = cardimage::run(args, out, err);
  return {code, out.str(), err.str()};
}

class CardsimTool : public ::testing::Test {
 protected:
  // The directory outlives the test, so leftovers from an earlier run are removed first. They
  // would otherwise upset the count of files written.
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const ByteVector& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool opens the file.
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // GoogleTest has already set the current test when it constructs the fixture, so each test gets
  // a directory named after itself.
  fs::path dir_ = fs::path(EKESTREL_TEST_OUTPUT_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(CardsimTool, EncodeWritesEveryFileAndDecodeGivesTheEntryBack) {
  const std::string image = testing::samplePath("full.json");
  ToolRun encoded = runTool({"encode", image, path("card")});
  ASSERT_EQ(encoded.code, cardimage::kSuccess) << encoded.err;
  CardImage expected = loadImage(image);
  // Counts the directory entries. Together with the loop below, which looks for each expected file
  // by name, this rules out extra files.
  size_t written = std::distance(fs::directory_iterator(path("card")), fs::directory_iterator());
  EXPECT_EQ(written, expected.files.size());
  for (const auto& [fileId, file] : expected.files) {
    // The identifier is split into high and low byte, so 0xD011 gives D0 and 11 and the file name
    // D011.bin.
    std::string name = toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId)});
    std::string bytes = testing::readText(path("card/" + name + ".bin"));
    EXPECT_EQ(ByteVector(bytes.begin(), bytes.end()), file.content) << name;
  }
  ToolRun decoded = runTool({"decode", "D011", path("card/D011.bin")});
  ASSERT_EQ(decoded.code, cardimage::kSuccess) << decoded.err;
  // Parsed values are compared, not text, so spacing and key order do not matter.
  EXPECT_EQ(nlohmann::json::parse(decoded.out), nlohmann::json::parse(testing::readText(image))["files"]["D011"]);
}

TEST_F(CardsimTool, DecodeNotesSkippedElements) {
  // The second template, 73 06, holds C8 01 00 and C1 01 41. C1 decodes to the text "A", while C8
  // is left out of the output and only named on the error stream, with the run still succeeding.
  // The identifier is given in lower case on purpose of the check that this is accepted too.
  write("D021.bin", testing::hex("78 03 4F 01 A0 73 06 C8 01 00 C1 01 41"));
  ToolRun decoded = runTool({"decode", "d021", path("D021.bin")});
  ASSERT_EQ(decoded.code, cardimage::kSuccess) << decoded.err;
  EXPECT_EQ(nlohmann::json::parse(decoded.out), nlohmann::json::parse(R"({"fields": {"elementC1": "A"}})"));
  EXPECT_NE(decoded.err.find("C8"), std::string::npos) << decoded.err;
}

// A call of the wrong shape returns kUsage, while a well-formed call whose input cannot be used
// returns kFailure with a message naming the culprit.
TEST_F(CardsimTool, BadCallsFail) {
  write("E001.bin", testing::hex("AA BB"));
  // The content starts with tag 71, and the message has to mention 78, the tag a registration file
  // opens with.
  write("D001.bin", testing::hex("71 00"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {"no command", {}, cardimage::kUsage, "usage"},
      {"unknown command", {"show", "a", "b"}, cardimage::kUsage, "usage"},
      {"missing argument", {"encode", "image.json"}, cardimage::kUsage, "usage"},
      {"missing image", {"encode", path("none.json"), path("out")}, cardimage::kFailure, "none.json"},
      {"bad file identifier", {"decode", "D0X1", path("D001.bin")}, cardimage::kFailure, "D0X1"},
      {"short file identifier", {"decode", "D01", path("D001.bin")}, cardimage::kFailure, "D01"},
      {"not a registration file", {"decode", "E001", path("E001.bin")}, cardimage::kFailure, "E001"},
      {"missing file", {"decode", "D001", path("none.bin")}, cardimage::kFailure, "none.bin"},
      {"malformed file", {"decode", "D001", path("D001.bin")}, cardimage::kFailure, "78"},
  };
  for (const auto& c : cases) {
    ToolRun run = runTool(c.args);
    EXPECT_EQ(run.code, c.code) << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    // A failed call must leave standard output empty, so whoever reads it never takes partial
    // output for a result.
    EXPECT_TRUE(run.out.empty()) << c.name;
  }
}

}  // namespace
}  // namespace cardsim

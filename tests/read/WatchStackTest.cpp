// ekestrel-read --watch on the real stack: a private pcscd, a vpcd reader and ekestrel-vcard
// serving one card after another, each taken out once it has been read.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "pcscstack/ChildProcess.h"
#include "pcscstack/StackTest.h"
#include "CardSchema.h"

namespace ekread {
namespace {

using nlohmann::json;
using pcscstack::succeeded;

constexpr char kReaderEntry[] = "Kestrel Watch";
constexpr auto kPatience = std::chrono::seconds(30);  // a bound on waiting, not a timing goal

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class WatchOnStack : public pcscstack::StackTest {
 protected:
  void SetUp() override {
    stack_.addReader(kReaderEntry);
    PCSCSTACK_START_OR_SKIP(stack_);
  }

  static std::string reader() { return pcscstack::PcscStack::readerName(kReaderEntry, 0); }

  // A copy of a sample with its own registration number, so that each card can be told apart.
  std::string image(const std::string& sample, const std::string& registrationNumber,
                    const char* aid = nullptr) {
    std::ifstream in(std::string(EK_SAMPLES_DIR) + "/" + sample);
    json content = json::parse(in);
    content["files"]["D001"]["fields"]["registrationNumber"] = registrationNumber;
    if (aid) content["aid"] = aid;
    const std::string path = stack_.directory() + "/" + registrationNumber + ".json";
    std::ofstream(path) << content.dump(2);
    return path;
  }

  // The cards follow one another in the reader, each leaving once it had no command for a while.
  void serveInTurn(const std::vector<std::string>& images) {
    pcscstack::CardOptions options;
    options.leaveWhenIdleMs = 300;
    options.reinsertAfterMs = 300;
    options.thenImages.assign(images.begin() + 1, images.end());
    ASSERT_TRUE(succeeded(stack_.insertCard(reader(), images.front(), options)));
  }

  // ekestrel-read with standard output and standard error in files of their own.
  void startWatch(const std::vector<std::string>& options) {
    std::string command = "exec \"$0\" --watch --reader \"$1\"";
    for (const std::string& option : options) command += " " + option;
    command += " >\"$2\" 2>\"$3\"";
    const std::string error = watch_.start(
        {"/bin/sh", "-c", command, EK_READ_PROGRAM, reader(), outPath(), errPath()},
        stack_.directory() + "/shell.out");
    ASSERT_EQ(error, "");
  }

  // Waits until standard output holds this many lines; false when the watch ended or time ran out.
  bool waitForLines(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (linesOf(contentOf(outPath())).size() >= count) return true;
      if (!watch_.running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool waitForEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (watch_.running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<std::string> registrationNumbers() const {
    std::vector<std::string> numbers;
    for (const std::string& line : linesOf(contentOf(outPath()))) {
      const json record = json::parse(line);  // every line is one whole object
      EXPECT_TRUE(cardschema::matches(line));
      numbers.push_back(record["vehicle"].value("registrationNumber", "?"));
      EXPECT_EQ(record["reader"], reader());
    }
    return numbers;
  }

  std::string outPath() const { return stack_.directory() + "/watch.out"; }
  std::string errPath() const { return stack_.directory() + "/watch.err"; }

  pcscstack::ChildProcess watch_;
};

TEST_F(WatchOnStack, ThreeInsertionsGiveThreeRecordsInOrder) {
  ASSERT_NO_FATAL_FAILURE(serveInTurn({image("full.json", "EK-W 1"),
                                       image("minimal.json", "EK-W 2"),
                                       image("full.json", "EK-W 3")}));
  // The first card is in the reader before the watch starts, and is read first.
  ASSERT_NO_FATAL_FAILURE(startWatch({"--json", "--count", "3"}));
  ASSERT_TRUE(waitForLines(1)) << contentOf(errPath());
  EXPECT_TRUE(watch_.running()) << "the first record was written before the watch ended";
  ASSERT_TRUE(waitForEnd()) << contentOf(outPath()) << contentOf(errPath());
  EXPECT_EQ(watch_.describeEnd(), "exited with 0") << contentOf(errPath());
  EXPECT_EQ(registrationNumbers(), (std::vector<std::string>{"EK-W 1", "EK-W 2", "EK-W 3"}));
  EXPECT_EQ(contentOf(errPath()), "");
}

TEST_F(WatchOnStack, NothingForARemovalNorTwiceForACardAndCtrlCEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(
      serveInTurn({image("minimal.json", "EK-W 4"), image("full.json", "EK-W 5")}));
  ASSERT_NO_FATAL_FAILURE(startWatch({"--json"}));
  ASSERT_TRUE(waitForLines(2)) << contentOf(errPath());
  // Both cards have left and the card program has ended; the watch keeps waiting.
  ASSERT_TRUE(succeeded(stack_.waitForCard(reader(), false, kPatience)));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // room for a wrong extra record
  ASSERT_TRUE(watch_.running());
  kill(watch_.pid(), SIGINT);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(watch_.describeEnd(), "exited with 0");
  EXPECT_EQ(registrationNumbers(), (std::vector<std::string>{"EK-W 4", "EK-W 5"}));
  EXPECT_EQ(contentOf(errPath()), "");
}

TEST_F(WatchOnStack, UnreadableCardIsReportedAndTheWatchGoesOn) {
  ASSERT_NO_FATAL_FAILURE(
      serveInTurn({image("full.json", "EK-W 6", "A0 00 00 00 63 50 4B 43 53 2D 31 35"),
                   image("minimal.json", "EK-W 7")}));
  ASSERT_NO_FATAL_FAILURE(startWatch({"--count", "1"}));
  ASSERT_TRUE(waitForEnd()) << contentOf(errPath());
  EXPECT_EQ(watch_.describeEnd(), "exited with 0");
  const std::string text = contentOf(outPath());
  EXPECT_EQ(text.rfind("Reader: " + reader() + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("A      Registration number: EK-W 7\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("EK-W 6"), std::string::npos) << text;
  EXPECT_EQ(contentOf(errPath()),
            "ekestrel-read: reading the card in \"" + reader() +
                "\": SCARD_E_CARD_UNSUPPORTED (0x8010001C): not a registration card: the card "
                "has no vehicle registration application, or it refused to hand out one of its "
                "files\n");
}

}  // namespace
}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
// ekestrel-read --watch on the real stack: a private pcscd, a vpcd reader and ekestrel-vcard
// serving one card after another, each taken out once it has been read.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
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

// The two faces of the one watch: the program and the Python package (from the source folder,
// over this build's libraries).
struct Face {
  const char* name;
  std::vector<std::string> command;
  std::vector<std::string> environment;
  std::string program;  // how its messages begin
};

const Face kFaces[] = {
    {"ekestrel-read", {EK_READ_PROGRAM}, {}, "ekestrel-read"},
    {"python", {"/usr/bin/python3", "-m", "ekestrel"},
     {"PYTHONPATH=" EK_PYTHON_SOURCE, "EKESTREL_LIBRARY=" EK_LIBRARY_FILE,
      "PYTHONDONTWRITEBYTECODE=1"},
     "ekestrel"},
};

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
    ASSERT_NO_FATAL_FAILURE(startFace(kFaces[0], options));
  }

  // A face's watch of the reader, its output and errors in files of their own.
  void startFace(const Face& face, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--watch", "--reader", reader()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ASSERT_NO_FATAL_FAILURE(runFace(face, arguments));
  }

  void runFace(const Face& face, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "out=$1; err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"",
                                        "sh", outPath(), errPath()};
    command.insert(command.end(), face.command.begin(), face.command.end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string error =
        watch_.start(command, stack_.directory() + "/shell.out", face.environment);
    ASSERT_EQ(error, "");
  }

  // Waits until the condition holds; false when the watch ended or time ran out first.
  bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      if (!watch_.running()) return condition();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool errorsSay(const std::string& text) {
    return waitUntil([&] { return contentOf(errPath()).find(text) != std::string::npos; });
  }

  // The card program has received a command: a read has begun.
  bool readBegun() {
    return waitUntil([&] { return stack_.cardLog(reader()).find("\n> ") != std::string::npos; });
  }

  // Waits until standard output holds this many lines; false when the watch ended or time ran out.
  bool waitForLines(size_t count) {
    return waitUntil([&] { return linesOf(contentOf(outPath())).size() >= count; });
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


// ---- Both faces: the smart card service going away and coming back, signals, no service ----

constexpr char kGone[] = "the smart card service stopped; waiting for it to come back";
constexpr char kBack[] = "the smart card service is back; the watch goes on";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A Python without the sanitizer runtime cannot load the libraries of a sanitizer build.
bool faceRunsHere(size_t face) {
#if defined(EK_SANITIZED_BUILD)
  return face == 0;
#else
  (void)face;
  return true;
#endif
}

class EachFace : public WatchOnStack, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    if (!faceRunsHere(GetParam())) GTEST_SKIP() << "Python cannot load a sanitizer build";
    WatchOnStack::SetUp();
  }
  const Face& face() const { return kFaces[GetParam()]; }
  std::string said(const std::string& message) const {
    return face().program + ": " + message + "\n";
  }
  // A card whose every exchange pays the delayed acknowledgement: a read of about half a second.
  void insertSlowCard(const std::string& registrationNumber) {
    pcscstack::CardOptions slow;
    slow.tuneTcp = false;
    ASSERT_TRUE(succeeded(stack_.insertCard(reader(), image("full.json", registrationNumber), slow)));
  }
  void interruptAndExpectCleanEnd() {
    ASSERT_EQ(kill(watch_.pid(), SIGINT), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(watch_.describeEnd(), "exited with 0") << contentOf(errPath());
  }
};

std::string faceName(const ::testing::TestParamInfo<size_t>& info) {
  return info.param == 0 ? "Program" : "Python";
}

INSTANTIATE_TEST_SUITE_P(Faces, EachFace, ::testing::Values(size_t{0}, size_t{1}), faceName);

TEST_P(EachFace, GoesOnAcrossAServiceRestartWhileIdle) {
  ASSERT_TRUE(succeeded(stack_.insertCard(reader(), image("full.json", "EK-R 1"))));
  ASSERT_NO_FATAL_FAILURE(startFace(face(), {"--json"}));
  ASSERT_TRUE(waitForLines(1)) << contentOf(errPath());
  ASSERT_TRUE(succeeded(stack_.stopPcscd()));
  ASSERT_TRUE(errorsSay(kGone)) << contentOf(errPath());
  ASSERT_TRUE(succeeded(stack_.restartPcscd()));
  // The card there when the service is back is read; then the watch goes on as before.
  ASSERT_TRUE(waitForLines(2)) << contentOf(errPath());
  ASSERT_TRUE(succeeded(stack_.removeCard(reader())));
  ASSERT_TRUE(succeeded(stack_.insertCard(reader(), image("minimal.json", "EK-R 2"))));
  ASSERT_TRUE(waitForLines(3)) << contentOf(errPath());
  ASSERT_NO_FATAL_FAILURE(interruptAndExpectCleanEnd());
  EXPECT_EQ(registrationNumbers(), (std::vector<std::string>{"EK-R 1", "EK-R 1", "EK-R 2"}));
  EXPECT_EQ(contentOf(errPath()), said(kGone) + said(kBack));
}

TEST_P(EachFace, GoesOnWhenTheServiceStopsDuringARead) {
  ASSERT_NO_FATAL_FAILURE(startFace(face(), {"--json"}));
  ASSERT_NO_FATAL_FAILURE(insertSlowCard("EK-R 3"));
  ASSERT_TRUE(readBegun()) << contentOf(errPath());
  ASSERT_TRUE(succeeded(stack_.stopPcscd()));
  ASSERT_TRUE(errorsSay(kGone)) << contentOf(errPath());
  ASSERT_TRUE(succeeded(stack_.restartPcscd()));
  ASSERT_TRUE(waitForLines(1)) << contentOf(errPath());
  ASSERT_NO_FATAL_FAILURE(interruptAndExpectCleanEnd());
  EXPECT_EQ(registrationNumbers(), (std::vector<std::string>{"EK-R 3"}))
      << "the read cut short prints nothing; the card read again once the service is back does";
  const std::string errors = contentOf(errPath());
  // The read cut short says why first; the service's going and return are said once each.
  EXPECT_EQ(occurrences(errors, kGone), 1u) << errors;
  EXPECT_EQ(occurrences(errors, kBack), 1u) << errors;
  const std::string turns = said(kGone) + said(kBack);
  EXPECT_EQ(errors.substr(errors.size() - std::min(errors.size(), turns.size())), turns) << errors;
}

TEST_P(EachFace, WithoutTheServiceTheWatchAndTheReadSayItIsNotRunning) {
  ASSERT_TRUE(succeeded(stack_.stopPcscd()));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--watch", "--reader", reader()}, {"--json"}}) {
    SCOPED_TRACE(arguments.front());
    ASSERT_NO_FATAL_FAILURE(runFace(face(), arguments));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(watch_.describeEnd(), "exited with 1");
    EXPECT_EQ(contentOf(outPath()), "");
    EXPECT_EQ(contentOf(errPath()),
              said("connecting to the smart card service: SCARD_E_NO_SERVICE (0x8010001D): the "
                   "smart card service is not running"));
  }
}

// The watch does not verify: nothing it prints is a verdict, whatever the card's texts hold.
TEST_P(EachFace, PrintsNoVerdictLineEvenWhenTheCardTextsHoldOne) {
  const std::string fake = "Verdict: genuine: every signature is valid";
  const std::string path = image("full.json", "EK-V 1");
  json content = json::parse(contentOf(path));
  content["files"]["D001"]["fields"]["make"] = "KESTREL\xE2\x80\xA8" + fake;
  std::ofstream(path) << content.dump(2);
  ASSERT_TRUE(succeeded(stack_.insertCard(reader(), path)));
  ASSERT_NO_FATAL_FAILURE(startFace(face(), {"--count", "1"}));
  ASSERT_TRUE(waitForEnd()) << contentOf(errPath());
  EXPECT_EQ(watch_.describeEnd(), "exited with 0") << contentOf(errPath());
  const std::string text = contentOf(outPath());
  EXPECT_NE(text.find("D.1    Make: KESTREL\\u2028" + fake + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos) << "a line separator of the card's";
  EXPECT_EQ(text.find("\nVerdict"), std::string::npos) << text;
}

// SIGINT and SIGTERM in the middle of a read: that card is printed, then the status is 0.
struct FaceAndSignal {
  size_t face;
  int signal;
};

class SignalDuringARead : public WatchOnStack,
                          public ::testing::WithParamInterface<FaceAndSignal> {
 protected:
  void SetUp() override {
    if (!faceRunsHere(GetParam().face)) GTEST_SKIP() << "Python cannot load a sanitizer build";
    WatchOnStack::SetUp();
  }
};

std::string faceAndSignalName(const ::testing::TestParamInfo<FaceAndSignal>& info) {
  return std::string(info.param.face == 0 ? "Program" : "Python") +
         (info.param.signal == SIGINT ? "Sigint" : "Sigterm");
}

INSTANTIATE_TEST_SUITE_P(Faces, SignalDuringARead,
                         ::testing::Values(FaceAndSignal{0, SIGINT}, FaceAndSignal{0, SIGTERM},
                                           FaceAndSignal{1, SIGINT}, FaceAndSignal{1, SIGTERM}),
                         faceAndSignalName);

TEST_P(SignalDuringARead, PrintsTheCardThenEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(startFace(kFaces[GetParam().face], {"--json"}));
  pcscstack::CardOptions slow;
  slow.tuneTcp = false;
  ASSERT_TRUE(succeeded(stack_.insertCard(reader(), image("full.json", "EK-S 1"), slow)));
  ASSERT_TRUE(readBegun()) << contentOf(errPath());
  ASSERT_EQ(kill(watch_.pid(), GetParam().signal), 0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(watch_.describeEnd(), "exited with 0") << contentOf(errPath());
  EXPECT_EQ(registrationNumbers(), (std::vector<std::string>{"EK-S 1"}));
  EXPECT_EQ(contentOf(errPath()), "");
}

}  // namespace
}  // namespace ekread

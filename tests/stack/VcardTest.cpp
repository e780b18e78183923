// SPDX-License-Identifier: Apache-2.0
// ekestrel-vcard against a fake vpcd: the serving loop in this process, and the program itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CardSession.h"
#include "FakeVpcd.h"
#include "cardsim/CardImage.h"
#include "pcscstack/ChildProcess.h"
#include "vcard/CardServer.h"
#include "vcard/VpcdLink.h"

namespace stacktest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vcard::SessionEnd;

const ByteVector kAtr = {0x3B, 0x81, 0x01, 0x00, 0x80};
// The status word for success, which a card puts at the end of its response.
const ByteVector kOk = {0x90, 0x00};

// Answers every command with the command itself and 90 00, or with nothing when silent.
class EchoCard : public cardsim::SimulatedCard {
 public:
  explicit EchoCard(bool silent = false) : silent_(silent) {}
  ByteVector atr() const override { return kAtr; }
  cardsim::Protocol preferredProtocol() const override { return cardsim::kT1; }
  void reset() override { ++resets; }
  ByteVector transmit(const ByteVector& command, cardsim::Protocol) override {
    ++transmits;
    if (silent_) return {};
    ByteVector response = command;
    response.insert(response.end(), kOk.begin(), kOk.end());
    return response;
  }
  bool removed() const override { return false; }

  // The counters are atomic because the serving thread raises them while the test's thread may
  // read them.
  std::atomic<int> resets{0};
  std::atomic<int> transmits{0};

 private:
  bool silent_;
};

// The response EchoCard gives to this command, built the same way; the parameter is a copy, so the
// caller's command keeps its length.
ByteVector echoed(ByteVector command) {
  command.insert(command.end(), kOk.begin(), kOk.end());
  return command;
}

// serveCard on its own thread, connected to a fake vpcd.
class ServedCard {
 public:
  ServedCard(FakeVpcd& vpcd, cardsim::SimulatedCard& card, int32_t removeAfter = -1)
      : vpcd_(vpcd) {
    // Started in the body and not in the initializer list: noDelay_ and end_ are declared after
    // thread_ and would not be initialized yet. The thread holds references to vpcd and card, so
    // both must be declared before this object, whose destructor waits for the thread.
    thread_ = std::thread([this, &vpcd, &card, removeAfter] {
      vcard::VpcdLink link;
      std::string error;
      // After a failed connection the members keep their initial values; the test notices because
      // its accept finds no client.
      if (!link.connect(vpcd.port(), std::chrono::seconds(5), true, nullptr, error)) return;
      int noDelay = 0;
      socklen_t size = sizeof noDelay;
      // Reads the option back from the socket, so the test sees what is in effect. It matters for
      // short exchanges, where Nagle's algorithm could hold back a small packet until the previous
      // one is acknowledged.
      getsockopt(link.socket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
      noDelay_ = noDelay != 0;
      vcard::ServeOptions options;
      options.removeAfter = removeAfter;
      // end_ needs no atomic, as finish reads it only after joining the thread.
      end_ = vcard::serveCard(link, card, options);
    });
  }
  ~ServedCard() { finish(); }

  // Closes vpcd's end, which ends a session still being served, and waits for it.
  SessionEnd finish() {
    vpcd_.closeAll();
    // Runs twice when a test calls finish itself, as the destructor calls it again. By then the
    // thread is joined and the same result is returned.
    if (thread_.joinable()) thread_.join();
    return end_;
  }
  bool noDelay() const { return noDelay_; }

 private:
  FakeVpcd& vpcd_;
  std::thread thread_;
  std::atomic<bool> noDelay_{false};
  SessionEnd end_ = SessionEnd::kVpcdClosed;
};

TEST(CardServer, PowerAndResetReachTheCardAndOnlyGetAtrIsAnswered) {
  FakeVpcd vpcd;
  EchoCard card;
  ServedCard served(vpcd, card);
  ASSERT_TRUE(vpcd.accept());
  for (const uint8_t code : {vcard::kPowerOff, vcard::kPowerOn, vcard::kReset, vcard::kGetAtr}) {
    ASSERT_TRUE(vpcd.send({code}));
  }
  // Had any of the first three been answered, its answer would arrive first.
  EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(kAtr));
  const ByteVector command = {0x00, 0xA4, 0x04, 0x00, 0x01, 0xAA};
  ASSERT_TRUE(vpcd.send(command));
  EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(echoed(command)));
  // Checked after the last answer has arrived, when the codes sent before it have been handled.
  EXPECT_EQ(card.resets, 3);
  EXPECT_EQ(served.finish(), SessionEnd::kVpcdClosed);
  EXPECT_TRUE(served.noDelay());
}

TEST(CardServer, UnitsLongerThan255BytesKeepTheirFraming) {
  FakeVpcd vpcd;
  EchoCard card;
  ServedCard served(vpcd, card);
  ASSERT_TRUE(vpcd.accept());
  // The last three bytes are a length in extended form: 00, then 01 2C, which is 300. With these
  // seven bytes the command is 307 bytes long and its echo 309, so neither length fits into one
  // byte.
  ByteVector command = {0x00, 0xD6, 0x00, 0x00, 0x00, 0x01, 0x2C};
  for (int i = 0; i < 300; ++i) command.push_back(static_cast<uint8_t>(i));
  ASSERT_TRUE(vpcd.send(command));
  const ByteVector response = vpcd.receive().value_or(ByteVector{});
  EXPECT_EQ(response.size(), command.size() + 2);
  EXPECT_THAT(response, ElementsAreArray(echoed(command)));
  // One call shows that the card got the command whole, not in pieces.
  EXPECT_EQ(card.transmits, 1);
}

TEST(CardServer, RemoveAfterPullsTheCardInTheMiddleOfTheNextCommand) {
  // With 0 the very first command goes unanswered; with 3 three are echoed and the fourth is not.
  for (const int32_t answered : {0, 1, 3}) {
    SCOPED_TRACE("remove after " + std::to_string(answered));
    FakeVpcd vpcd;
    EchoCard card;
    ServedCard served(vpcd, card, answered);
    ASSERT_TRUE(vpcd.accept());
    const ByteVector command = {0x00, 0xB0, 0x00, 0x00, 0x10};
    for (int32_t i = 0; i < answered; ++i) {
      ASSERT_TRUE(vpcd.send(command));
      ASSERT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(echoed(command)));
    }
    // Sent when the count is already used up: if requests for the ATR counted, this one would be
    // the unanswered one.
    ASSERT_TRUE(vpcd.send({vcard::kGetAtr}));
    EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(kAtr))
        << "control codes do not count";
    ASSERT_TRUE(vpcd.send(command));
    EXPECT_EQ(vpcd.receive(), std::nullopt);
    // Checked before finish closes vpcd's end, so the close seen here came from the card's side.
    EXPECT_TRUE(vpcd.closed()) << "the connection closes without an answer";
    EXPECT_EQ(served.finish(), SessionEnd::kCardRemoved);
    EXPECT_EQ(card.transmits, answered) << "the unanswered command never reaches the card";
  }
}

// Unlike with removeAfter, the command does reach this card. An empty response from it ends the
// session in the same way, with the connection closed and the card reported as removed.
TEST(CardServer, CardThatGivesNoAnswerIsPulledOut) {
  FakeVpcd vpcd;
  EchoCard card(true);
  ServedCard served(vpcd, card);
  ASSERT_TRUE(vpcd.accept());
  ASSERT_TRUE(vpcd.send({0x00, 0xA4, 0x04, 0x00}));
  EXPECT_EQ(vpcd.receive(), std::nullopt);
  EXPECT_TRUE(vpcd.closed());
  EXPECT_EQ(served.finish(), SessionEnd::kCardRemoved);
}

// --- the program ---

const std::string kSample = std::string(EK_SAMPLES_DIR) + "/full.json";

// A missing file gives an empty text, so it can be used in failure messages without a check.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool waitForEnd(pcscstack::ChildProcess& program, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (program.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked once more after the loop, so that a program which ended during the last sleep still
  // counts as ended.
  return !program.running();
}

// A port on which nothing listens, at least for a moment.
uint16_t freePort() { return FakeVpcd().port(); }

class VcardProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ekestrel-vcard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The program is stopped first because its output file lies in the folder that is removed
    // next.
    program_.stop();
    std::filesystem::remove_all(folder_);
  }

  // Puts the program's path in front, as its first argument. The assertion leaves this function
  // only, so a test goes on after a failed start and finds out at its next step.
  void start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), EK_VCARD_PROGRAM);
    ASSERT_EQ(program_.start(arguments, folder_ + "/output"), "");
  }

  std::string folder_;
  pcscstack::ChildProcess program_;
};

TEST_F(VcardProgram, WaitsForVpcdThenServesTheImageAndLogsIt) {
  const uint16_t port = freePort();
  const std::string log = folder_ + "/apdu.log";
  start({"--log", log, kSample, std::to_string(port)});
  // Nothing listens on the port during this time, so a program that gave up at the first refused
  // connection would have ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(program_.running()) << "it keeps trying: " << readText(folder_ + "/output");

  // Opens the port the program has been trying, which lets its next attempt succeed.
  FakeVpcd vpcd(port);
  ASSERT_TRUE(vpcd.accept());
  ASSERT_TRUE(vpcd.send({vcard::kGetAtr}));
  EXPECT_THAT(vpcd.receive().value_or(ByteVector{}),
              ElementsAreArray(cardsim::loadImage(kSample).atr));
  ASSERT_TRUE(vpcd.send(selectApplication()));
  EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(kOk));

  // Stopped before the log is read, so that the file is complete.
  program_.stop();
  EXPECT_EQ(program_.describeEnd(), "exited with 0") << "SIGTERM ends it cleanly";
  const std::string text = readText(log);
  // A line with > is the command and one with < its answer. The command has 5 header bytes, the
  // last being the length 10, which is 16 in decimal, then 16 bytes of application identifier and
  // no Le.
  EXPECT_THAT(text, HasSubstr("> 00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2\n"
                              "< 90 00\n"));
}

TEST_F(VcardProgram, PulledCardIsPutBackOnceAfterThePause) {
  FakeVpcd vpcd;
  // The pause is given in milliseconds, so the three seconds allowed for the new connection are
  // ample.
  start({"--remove-after", "1", "--reinsert-after", "100", kSample, std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept());
  ASSERT_TRUE(vpcd.send(selectApplication()));
  EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(kOk));
  ASSERT_TRUE(vpcd.send(selectApplication()));
  EXPECT_EQ(vpcd.receive(), std::nullopt);
  EXPECT_TRUE(vpcd.closed());

  ASSERT_TRUE(vpcd.accept(std::chrono::seconds(3))) << "the card comes back";
  // If the card were pulled again after one answered command, the second of these would get
  // nothing.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vpcd.send(selectApplication()));
    EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(kOk)) << "command " << i;
  }
}

// Each card of the sequence goes in once and comes out after its commands, between exchanges;
// the presence polls' ATR requests do not keep a card in.
TEST_F(VcardProgram, SequenceOfCardsEachTakenOutWhenLeftAlone) {
  const std::string minimal = std::string(EK_SAMPLES_DIR) + "/minimal.json";
  FakeVpcd vpcd;
  // The image given without an option goes in first, then those after --then in their order: full,
  // minimal, full.
  start({"--leave-idle", "100", "--then", minimal, "--then", kSample, kSample,
         std::to_string(vpcd.port())});
  for (const std::string& image : {kSample, minimal, kSample}) {
    SCOPED_TRACE(image);
    ASSERT_TRUE(vpcd.accept(std::chrono::seconds(3)));
    ASSERT_TRUE(vpcd.send({vcard::kGetAtr}));
    EXPECT_THAT(vpcd.receive().value_or(ByteVector{}),
                ElementsAreArray(cardsim::loadImage(image).atr));
    // Twice the idle time, and after an ATR request. The card has to stay, since the idle time
    // starts to count only once a command has been answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(vpcd.closed()) << "a card that had no command yet stays";
    ASSERT_TRUE(vpcd.send(selectApplication()));
    EXPECT_THAT(vpcd.receive().value_or(ByteVector{}), ElementsAreArray(kOk));
    // The card may leave during any of these polls, so a failed send or a missing answer is no
    // error here. What has to follow is the close, checked below.
    for (int poll = 0; poll < 3 && !vpcd.closed(); ++poll) {
      if (vpcd.send({vcard::kGetAtr})) vpcd.receive(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(vpcd.receive(std::chrono::seconds(3)), std::nullopt);
    EXPECT_TRUE(vpcd.closed()) << "the card was taken out";
  }
  ASSERT_TRUE(waitForEnd(program_, std::chrono::seconds(5))) << "after the last card it ends";
  EXPECT_EQ(program_.describeEnd(), "exited with 0");
}

// Without --reinsert-after a pulled card is not put back, so the program ends, and it does so with
// 0, as when vpcd hangs up.
TEST_F(VcardProgram, EndsByItselfWhenVpcdClosesOrTheCardIsPulled) {
  FakeVpcd vpcd;
  start({"--remove-after", "0", kSample, std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept());
  ASSERT_TRUE(vpcd.send(selectApplication()));
  EXPECT_EQ(vpcd.receive(), std::nullopt);
  ASSERT_TRUE(waitForEnd(program_, std::chrono::seconds(5)));
  EXPECT_EQ(program_.describeEnd(), "exited with 0");

  // The fake vpcd is still listening, so a second run can use the same port; closeClient drops the
  // connection alone.
  start({kSample, std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept());
  vpcd.closeClient();
  ASSERT_TRUE(waitForEnd(program_, std::chrono::seconds(5)));
  EXPECT_EQ(program_.describeEnd(), "exited with 0");
}

TEST_F(VcardProgram, RefusesWhatItCannotServe) {
  // Nobody listens here, which the case with a connect timeout of 0 relies on.
  const std::string port = std::to_string(freePort());
  // Two kinds of refusal: 2 for a command line that is wrong, such as a port outside 1 to 65535,
  // trailing characters or an option without its value, and 1 for one that is well formed but
  // cannot be carried out, because an image is missing or no vpcd answers.
  const struct {
    std::vector<std::string> arguments;
    const char* end;
  } cases[] = {
      {{}, "exited with 2"},
      {{kSample}, "exited with 2"},
      {{kSample, "0"}, "exited with 2"},
      {{kSample, "65536"}, "exited with 2"},
      {{kSample, "40000x"}, "exited with 2"},
      {{kSample, port, "extra"}, "exited with 2"},
      {{"--remove-after", "-1", kSample, port}, "exited with 2"},
      {{"--reinsert-after", kSample, port}, "exited with 2"},
      {{"--bogus", kSample, port}, "exited with 2"},
      {{kSample, port, "--then"}, "exited with 2"},
      {{"--leave-idle", "-5", kSample, port}, "exited with 2"},
      {{"--then", folder_ + "/missing.json", kSample, port}, "exited with 1"},
      {{folder_ + "/missing.json", port}, "exited with 1"},
      {{"--connect-timeout", "0", kSample, port}, "exited with 1"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " " + argument;
    start(c.arguments);
    ASSERT_TRUE(waitForEnd(program_, std::chrono::seconds(5))) << shown;
    EXPECT_EQ(program_.describeEnd(), c.end) << shown;
  }
}

}  // namespace
}  // namespace stacktest

// SPDX-License-Identifier: Apache-2.0
// The real PC/SC stack: pcsc-lite's client library, a private pcscd, the vpcd driver and
// ekestrel-vcard serving card images.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CardSession.h"
#include "StackImages.h"
#include "cardsim/CardImage.h"
#include "pcscstack/StackTest.h"

namespace stacktest {
namespace {

using pcscstack::CardOptions;
using pcscstack::PcscStack;
using pcscstack::succeeded;
using ::testing::ElementsAreArray;

// The name of the pcscd entry, not of a reader: the readers made from it carry the suffixes that
// readerName adds.
constexpr char kReader[] = "Kestrel Stack";
constexpr uint16_t kD001 = 0xD001;

// Starts a stack with one reader entry for each test, which gives two readers, slot(0) and
// slot(1), both empty until the test inserts a card. If the stack cannot run, the macro in SetUp
// skips the test, or fails it when CI=true, and the test body does not run.
class OneReaderEntry : public pcscstack::StackTest {
 protected:
  void SetUp() override {
    // pcscd takes its readers from the configuration it is started with, so the entry has to be
    // added before the start.
    stack_.addReader(kReader);
    PCSCSTACK_START_OR_SKIP(stack_);
  }

  static std::string slot(int n) { return PcscStack::readerName(kReader, n); }

  // The counter numbers the files of one test: the first call writes card-0.json, the next
  // card-1.json. With a fixed name, the second card of a test would overwrite the image that the
  // first one was made from.
  std::string image(const std::string& atr, const std::string& protocol) {
    return writeImage(stack_.directory(), "card-" + std::to_string(images_++) + ".json", atr,
                      protocol);
  }

  int images_ = 0;
};

// The other tests build their reader names with readerName or write them out, so this pins the
// format: the entry's name, then 00, then the slot as 00 or 01. It needs no running pcscd.
TEST(PcscStackNames, EachEntryGivesTwoReadersNamedAfterIt) {
  EXPECT_EQ(PcscStack::readerName("Kestrel Stack", 0), "Kestrel Stack 00 00");
  EXPECT_EQ(PcscStack::readerName("Kestrel Stack", 1), "Kestrel Stack 00 01");
}

class TwoReaderEntries : public pcscstack::StackTest {};

// Two entries in one pcscd: each slot is served on its own port, none sees another's card.
TEST_F(TwoReaderEntries, ListsTheChosenNamesAndKeepsTheirCardsApart) {
  stack_.addReader("Kestrel Alpha");
  stack_.addReader("Kestrel Beta Reader");
  PCSCSTACK_START_OR_SKIP(stack_);

  std::vector<std::string> listed;
  ASSERT_TRUE(succeeded(stack_.listReaders(listed)));
  const std::vector<std::string> expected = {"Kestrel Alpha 00 00", "Kestrel Alpha 00 01",
                                             "Kestrel Beta Reader 00 00",
                                             "Kestrel Beta Reader 00 01"};
  std::vector<std::string> ours;
  // rfind from position 0 can match only at the start, so this keeps the names that begin with
  // "Kestrel ". The comparison below ignores order but still fails on a name too many or too few.
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(ours),
               [](const std::string& name) { return name.rfind("Kestrel ", 0) == 0; });
  EXPECT_THAT(ours, ::testing::UnorderedElementsAreArray(expected));

  const std::string t1 = writeImage(stack_.directory(), "t1.json", kT1Atr, "T=1");
  const std::string t0 = writeImage(stack_.directory(), "t0.json", kT0Atr, "T=0");
  // The cards go into the first slot of one entry and the second slot of the other. A mix-up of
  // slots within an entry, or of the two entries, therefore puts a card into a row of the table
  // below that expects none.
  ASSERT_TRUE(succeeded(stack_.insertCard("Kestrel Alpha 00 00", t1)));
  ASSERT_TRUE(succeeded(stack_.insertCard("Kestrel Beta Reader 00 01", t0)));

  const struct {
    const char* reader;
    ByteVector atr;  // empty: no card
  } cases[] = {
      {"Kestrel Alpha 00 00", {0x3B, 0x81, 0x01, 0x00, 0x80}},
      {"Kestrel Alpha 00 01", {}},
      {"Kestrel Beta Reader 00 00", {}},
      {"Kestrel Beta Reader 00 01", {0x3B, 0x02, 0x14, 0x50}},
  };
  // An empty slot is told by the result of connect alone, since there is no ATR to compare. The
  // row's reader name is added to each message because the loop runs the same checks four times.
  for (const auto& c : cases) {
    CardSession session(c.reader);
    const LONG connected = session.connect();
    if (c.atr.empty()) {
      EXPECT_EQ(pcscCode(connected), pcscCode(SCARD_E_NO_SMARTCARD)) << c.reader;
    } else {
      ASSERT_EQ(pcscCode(connected), pcscCode(SCARD_S_SUCCESS)) << c.reader;
      EXPECT_THAT(session.atr(), ElementsAreArray(c.atr)) << c.reader;
    }
  }
}

TEST_F(OneReaderEntry, ProtocolFollowsTheAtrAndEveryFileReadsAsEncoded) {
  const struct {
    const char* name;
    const char* atr;
    const char* protocol;
    DWORD activeProtocol;
  } cases[] = {
      {"T=1 ATR", kT1Atr, "T=1", SCARD_PROTOCOL_T1},
      {"T=0 ATR", kT0Atr, "T=0", SCARD_PROTOCOL_T0},
  };
  // The index is also the slot: the T=1 card goes into slot 0 and the T=0 card into slot 1. The
  // first card stays in its reader while the second is tested.
  for (int i = 0; i < 2; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = image(c.atr, c.protocol);
    // The expectation is decoded in this process from the same file that the card program gets. A
    // difference therefore arises on the way through the card program, the driver and pcscd, or in
    // the reading code of the session.
    const cardsim::CardImage expected = cardsim::loadImage(path);
    ASSERT_TRUE(succeeded(stack_.insertCard(slot(i), path)));

    CardSession session(slot(i));
    ASSERT_EQ(pcscCode(session.connect()), pcscCode(SCARD_S_SUCCESS));
    EXPECT_EQ(session.protocol(), c.activeProtocol);
    EXPECT_THAT(session.atr(), ElementsAreArray(expected.atr));

    // As the library sends it: no Le under either protocol.
    const Exchange selected = session.transmit(selectApplication());
    ASSERT_EQ(pcscCode(selected.result), pcscCode(SCARD_S_SUCCESS));
    EXPECT_THAT(selected.response, ElementsAreArray({0x90, 0x00}));

    // Without this an image that decoded to no files would pass, because the loop below would have
    // nothing to compare.
    ASSERT_TRUE(expected.files.count(kD001));
    // The checks in the loop are EXPECT, so one unreadable file is reported and the remaining ones
    // are still read.
    for (const auto& [fileId, file] : expected.files) {
      ByteVector content;
      EXPECT_EQ(session.readFile(fileId, content), "") << "file " << std::hex << fileId;
      EXPECT_EQ(content, file.content) << "file " << std::hex << fileId;
    }
  }
}

TEST_F(OneReaderEntry, EmptyReaderShowsNoCard) {
  // The second argument is the presence to wait for: false waits until the reader is reported
  // empty, true until it holds a card.
  EXPECT_TRUE(succeeded(stack_.waitForCard(slot(1), false)));
  CardSession session(slot(1));
  EXPECT_EQ(pcscCode(session.connect()), pcscCode(SCARD_E_NO_SMARTCARD));
}

// What a host sees when the card leaves the reader in the middle of an exchange.
TEST_F(OneReaderEntry, CardPulledOutAfterTwoCommands) {
  CardOptions options;
  // Counts answered commands: the SELECT of the application is the first, the SELECT of the file
  // the second, and the READ BINARY after them is the one during which the card leaves. Connecting
  // uses up none of the two.
  options.removeAfter = 2;
  ASSERT_TRUE(succeeded(stack_.insertCard(slot(0), image(kT1Atr, "T=1"), options)));
  CardSession session(slot(0));
  ASSERT_EQ(pcscCode(session.connect()), pcscCode(SCARD_S_SUCCESS));
  ASSERT_EQ(session.transmit(selectApplication()).statusWord(), 0x9000);
  ASSERT_EQ(session.command(selectFile(kD001)).statusWord(), 0x9000);

  // The pull shows up as a successful call with an empty response, not as a PC/SC error. Code that
  // looks only at the result would take this for an answer, so the length has to be checked before
  // a status word is read.
  const Exchange inFlight = session.command(readBinary(0));
  EXPECT_EQ(pcscCode(inFlight.result), pcscCode(SCARD_S_SUCCESS));
  EXPECT_EQ(inFlight.response.size(), 0u) << "no status word at all";
  // Not transacted until pcscd's presence poll (every 400 ms) notices the empty reader; on a
  // loaded machine the poll may come first, and then the card is already reported removed.
  const LONG next = session.command(readBinary(0)).result;
  EXPECT_TRUE(next == SCARD_E_NOT_TRANSACTED || next == SCARD_W_REMOVED_CARD) << pcscCode(next);
  // Once pcscd has reported the reader empty, the result no longer depends on timing, so from here
  // on one exact code is expected.
  ASSERT_TRUE(succeeded(stack_.waitForCard(slot(0), false)));
  EXPECT_EQ(pcscCode(session.command(readBinary(0)).result), pcscCode(SCARD_W_REMOVED_CARD));
  // Asked twice because the error has to last: the handle stays unusable and does not recover
  // after reporting the removal once.
  EXPECT_EQ(pcscCode(session.command(readBinary(0)).result), pcscCode(SCARD_W_REMOVED_CARD));
}

// The same image is back in the same reader, yet a handle opened before the restart belongs to the
// card that went away. It reports the removal, and a new connection has to be made and the
// application selected again.
TEST_F(OneReaderEntry, RestartedCardProgramIsANewCard) {
  ASSERT_TRUE(succeeded(stack_.insertCard(slot(0), image(kT1Atr, "T=1"))));
  CardSession before(slot(0));
  ASSERT_EQ(pcscCode(before.connect()), pcscCode(SCARD_S_SUCCESS));
  ASSERT_EQ(before.transmit(selectApplication()).statusWord(), 0x9000);

  ASSERT_TRUE(succeeded(stack_.restartCard(slot(0))));
  EXPECT_EQ(pcscCode(before.transmit(selectApplication()).result),
            pcscCode(SCARD_W_REMOVED_CARD));
  // The stale session is still open here, which shows that it does not keep a new one from
  // connecting.
  CardSession after(slot(0));
  ASSERT_EQ(pcscCode(after.connect()), pcscCode(SCARD_S_SUCCESS));
  EXPECT_EQ(after.transmit(selectApplication()).statusWord(), 0x9000);
}

TEST_F(OneReaderEntry, PulledCardComesBackByItself) {
  CardOptions options;
  // The first SELECT is answered and the second one pulls the card, hence the empty response
  // below.
  options.removeAfter = 1;
  options.reinsertAfterMs = 1500;  // longer than pcscd's presence poll, so it sees the reader empty
  ASSERT_TRUE(succeeded(stack_.insertCard(slot(0), image(kT1Atr, "T=1"), options)));
  // Taken before the pull, to be compared with the list after the return. Equal process IDs mean
  // that neither pcscd nor the card program was started anew.
  const std::vector<pid_t> programs = stack_.processIds();
  {
    CardSession session(slot(0));
    ASSERT_EQ(pcscCode(session.connect()), pcscCode(SCARD_S_SUCCESS));
    ASSERT_EQ(session.transmit(selectApplication()).statusWord(), 0x9000);
    EXPECT_EQ(session.transmit(selectApplication()).response.size(), 0u);
  }
  // The order of the two waits matters. Until pcscd has noticed the pull it still reports the old
  // card, so waiting for presence first could succeed at once, before the card had left.
  ASSERT_TRUE(succeeded(stack_.waitForCard(slot(0), false)));
  ASSERT_TRUE(succeeded(stack_.waitForCard(slot(0), true)));
  EXPECT_EQ(stack_.processIds(), programs) << "the same card program serves it again";
  CardSession session(slot(0));
  ASSERT_EQ(pcscCode(session.connect()), pcscCode(SCARD_S_SUCCESS));
  EXPECT_EQ(session.transmit(selectApplication()).statusWord(), 0x9000);
  // With removeAfter at 1 the second command after an insertion is the one that gets no answer, so
  // two answered commands in a row show that the setting was not applied again.
  EXPECT_EQ(session.transmit(selectApplication()).statusWord(), 0x9000) << "pulled only once";
}

// Listening sockets in the network namespace of a process, as its /proc/PID/net/tcp and tcp6
// show them: local address text per port.
std::multiset<std::string> listenersOn(pid_t process, const std::set<uint16_t>& ports) {
  // A multiset, because two ports listening on the same address have to count as two entries.
  std::multiset<std::string> addresses;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(process) + table);
    std::string line;
    // The first line of these tables holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slotNumber, local, remote, state;
      fields >> slotNumber >> local >> remote >> state;
      const size_t colon = local.find(':');
      // A line begins like "0: 0100007F:1F90 00000000:0000 0A". The part after the colon is the
      // port in hexadecimal, here 8080, and the part before it is the address.
      const uint16_t port = static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
      // State 0A is a listening socket; established connections on the same ports have other
      // states and are left out.
      if (state == "0A" && ports.count(port)) addresses.insert(local.substr(0, colon));
    }
  }
  return addresses;
}

TEST_F(OneReaderEntry, VpcdListensOnLoopbackOnly) {
  // The entry's two slots use neighbouring ports, the second one being the first plus one.
  const uint16_t port = stack_.portOf(slot(0));
  // The list of processes starts with pcscd, followed by the card programs; here there are none
  // yet.
  const pid_t pcscd = stack_.processIds().at(0);
  const std::multiset<std::string> listeners =
      listenersOn(pcscd, {port, static_cast<uint16_t>(port + 1)});
  EXPECT_THAT(listeners, ElementsAreArray({"0100007F", "0100007F"}));
}

constexpr char kMachinePcscdSocket[] = "/run/pcscd/pcscd.comm";
constexpr char kMachinePcscdPidFile[] = "/run/pcscd/pcscd.pid";

// A file that cannot be opened gives an empty string, so a pid file that disappears shows up as
// changed contents.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A pcscd with no readers in the machine's own namespaces, as a desktop's system pcscd (the one
// already running, if there is one); started under the machine-wide lock, so that no stack of
// another build folder is running meanwhile.
class MachinePcscd : public ::testing::Test {
 protected:
  // GoogleTest creates a fixture without arguments, so the choice is a constructor parameter with
  // a default, which a derived fixture can set differently.
  explicit MachinePcscd(bool isolate = true) : programs_(programsFor(isolate)) {}

  static pcscstack::StackPrograms programsFor(bool isolate) {
    pcscstack::StackPrograms programs;
    programs.isolate = isolate;
    return programs;
  }

  void SetUp() override {
    lock_ = pcscstack::holdMachineLock();
    ASSERT_TRUE(lock_) << "the machine-wide lock of the stacks";
    // If a pcscd is already running, none is started and other_ stays without a process. The later
    // checks that need its pid are then left out, and those on the socket and the pid file remain.
    if (!std::filesystem::exists(kMachinePcscdSocket)) {
      const std::string reason = pcscstack::stackUnavailableReason(programs_);
      if (!reason.empty()) PCSCSTACK_SKIP_OR_FAIL(reason);
      // An empty configuration folder gives this pcscd no reader entries.
      const std::string empty = stack_.directory() + "/no-readers";
      ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
      ASSERT_EQ(other_.start({pcscstack::locatePcscd(), "--foreground", "--config", empty},
                             stack_.directory() + "/other.log"),
                "");
      // Waits for the pid file, because its contents are recorded below as the state to compare
      // with. The loop also ends when the program exits or ten seconds have passed; the first case
      // is handled next, and a socket still absent after the second fails the assertion further
      // down.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (other_.running() && !std::filesystem::exists(kMachinePcscdPidFile) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Without root the machine's /run/pcscd is not ours to write.
      if (!other_.running()) {
        PCSCSTACK_SKIP_OR_FAIL("no pcscd can start in the machine's namespaces: " +
                               contentsOf(stack_.directory() + "/other.log"));
      }
    }
    ASSERT_TRUE(std::filesystem::exists(kMachinePcscdSocket));
    pidFileBefore_ = contentsOf(kMachinePcscdPidFile);
    stack_.addReader(kReader);
  }
  // GoogleTest calls this even after SetUp has skipped or failed, and one test has already stopped
  // the stack itself. Both stops therefore also meet programs that never ran or have ended.
  void TearDown() override {
    stack_.stop();
    other_.stop();
  }

  // The machine's pcscd runs on, with its socket and its pid file as it made them.
  void expectMachinePcscdUndisturbed() {
    // True only if SetUp started the other pcscd. Then the pid file must still name that process,
    // which catches a file rewritten by the stack's pcscd; atol ignores what follows the number.
    if (other_.pid() > 0) {
      EXPECT_TRUE(other_.running()) << "the machine's pcscd was disturbed: " << other_.describeEnd();
      EXPECT_EQ(std::atol(pidFileBefore_.c_str()), other_.pid()) << pidFileBefore_;
    }
    EXPECT_TRUE(std::filesystem::exists(kMachinePcscdSocket));
    EXPECT_EQ(contentsOf(kMachinePcscdPidFile), pidFileBefore_);
  }

  // Declared first and so destroyed last: the lock is held until the stack and the other pcscd are
  // gone.
  std::shared_ptr<void> lock_;
  // Has to stay above stack_, whose initializer reads it; members are initialized in the order of
  // their declaration.
  pcscstack::StackPrograms programs_;
  PcscStack stack_{programs_};
  pcscstack::ChildProcess other_;
  std::string pidFileBefore_;
};

TEST_F(MachinePcscd, TheStackRunsBesideIt) {
  const pcscstack::StartResult started = stack_.start();
  ASSERT_EQ(started.outcome, pcscstack::StartResult::kStarted) << started.message;
  const std::string reader = PcscStack::readerName(kReader, 0);
  EXPECT_TRUE(succeeded(stack_.insertCard(reader, writeImage(stack_.directory(), "card.json",
                                                             kT1Atr, "T=1"))));
  // This process's client talks to the stack's pcscd: its readers, nothing of the other one.
  std::vector<std::string> listed;
  EXPECT_TRUE(succeeded(stack_.listReaders(listed)));
  // Compares the whole list in order, without a filter on names, so a reader of the machine's own
  // pcscd would fail it.
  EXPECT_THAT(listed, ElementsAreArray(stack_.configuredReaders()));
  expectMachinePcscdUndisturbed();
  // Stopped here and not left to TearDown, so that the shutdown can be checked too. A pcscd
  // removes its socket and pid file when it ends; if the two shared one folder, the other's files
  // would vanish at this point.
  stack_.stop();
  // The streamed part is evaluated only if the expectation fails, which means there is a problem
  // for front() to return.
  EXPECT_TRUE(stack_.problems().empty()) << stack_.problems().front();
  expectMachinePcscdUndisturbed();
}

// The same machine as above, but the stack may not isolate itself, so its pcscd would compete with
// the other one for the same socket.
class MachinePcscdWithoutNamespaces : public MachinePcscd {
 protected:
  MachinePcscdWithoutNamespaces() : MachinePcscd(false) {}
};

TEST_F(MachinePcscdWithoutNamespaces, TheStackSaysWhyItCannotRunAndLeavesItAlone) {
  const pcscstack::StartResult started = stack_.start();
  EXPECT_EQ(started.outcome, pcscstack::StartResult::kUnavailable);
  EXPECT_THAT(started.message, ::testing::HasSubstr("no private namespace"));
  // The pid is known here only if SetUp started the process; with a pcscd that was already
  // running, the general text is all that is checked.
  if (other_.pid() > 0) {
    EXPECT_THAT(started.message, ::testing::HasSubstr("pid " + std::to_string(other_.pid())));
  }
  EXPECT_TRUE(stack_.processIds().empty());
  expectMachinePcscdUndisturbed();
}

// A function of its own because EXPECT_FATAL_FAILURE takes a statement that cannot use local
// variables of the test, and because the macro inside leaves the function it stands in.
void startUnavailableStack() {
  pcscstack::StackPrograms programs;
  programs.pcscd = "/nonexistent/pcscd";
  PcscStack stack(programs);
  stack.addReader(kReader);
  PCSCSTACK_START_OR_SKIP(stack);
}

TEST(PcscStackStart, UnavailableStackFailsUnderCi) {
  const char* previous = std::getenv("CI");
  // Copied before setenv, which may invalidate the pointer that getenv returned. Afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string saved = previous ? previous : "";
  setenv("CI", "true", 1);
  EXPECT_FATAL_FAILURE(startUnavailableStack(), "CI=true, and the PC/SC stack cannot run: no pcscd");
  // Puts the variable back, or removes it if there was none. Later tests in this process would
  // otherwise fail where they should skip.
  if (previous) {
    setenv("CI", saved.c_str(), 1);
  } else {
    unsetenv("CI");
  }
}

// Signal 0 sends nothing and only asks whether the process exists. A zombie still exists for kill
// although it has ended, and it may remain if its new parent does not collect it, so it counts as
// gone as well. If the process vanishes between the two steps, the text is empty and the result
// false; the next call then gets it right.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line looks like "1234 (pcscd) Z 1 ...", with the state letter two characters after the
  // closing parenthesis. The search goes from the end because a program's name may itself contain
  // a parenthesis.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The test process dies without running a single destructor.
void startStackAndDie(const std::string& folder, const std::string& pidFile,
                      const std::string& imagePath) {
  setenv("TMPDIR", folder.c_str(), 1);  // the stack's own folder goes with the test's
  // Never deleted: together with _exit this keeps the stack's destructor from ending the
  // processes.
  PcscStack* stack = new PcscStack;
  stack->addReader(kReader);
  std::ofstream out(pidFile);
  // Separate exit codes tell a stack that did not start (3) from a card that could not be inserted
  // (4).
  if (stack->start().outcome != pcscstack::StartResult::kStarted) _exit(3);
  if (!stack->insertCard(PcscStack::readerName(kReader, 0), imagePath)) _exit(4);
  for (const pid_t pid : stack->processIds()) out << pid << "\n";
  // _exit flushes no streams, so without this the list could be lost in the buffer.
  out.close();
  _exit(0);
}

TEST(PcscStackCleanup, ProcessesEndWhenTheTestProcessDies) {
  // Asked here, before the fork: a skip inside the child would look to the parent like a wrong
  // exit.
  const std::string reason = pcscstack::stackUnavailableReason();
  if (!reason.empty()) PCSCSTACK_SKIP_OR_FAIL(reason);
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the Xs.
  char folder[] = "/tmp/ekestrel-cleanup-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string pidFile = std::string(folder) + "/pids";
  const std::string imagePath = writeImage(folder, "card.json", kT1Atr, "T=1");

  // The default death test style forks at this point, so the child sees these paths.
  EXPECT_EXIT(startStackAndDie(folder, pidFile, imagePath), ::testing::ExitedWithCode(0), "");

  std::ifstream in(pidFile);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  // Guards the loop below, which would pass without checking anything if the list were empty.
  EXPECT_EQ(pids.size(), 2u) << "pcscd and one card program";
  // One deadline for both processes together, not ten seconds for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const pid_t pid : pids) {
    while (!gone(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone(pid)) << "process " << pid << " outlived the test process";
  }
  // Also removes the stack's folder, which the child put in here through TMPDIR and left behind.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace stacktest

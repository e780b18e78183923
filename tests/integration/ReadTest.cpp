// SPDX-License-Identifier: Apache-2.0
// Cards read through the real stack: every field of the read-outs, the raw file triples, the
// minimal card, a card without D031, both transmission protocols and cards pulled out while
// they are read.

#include <algorithm>

#include "LibraryOnStack.h"
#include "ReadOutChecks.h"

namespace integration {
namespace {

using apichecks::expectAllReadOuts;
using apichecks::expectReadOutsRefused;
using pcscstack::succeeded;

constexpr char kReader[] = "Kestrel Integration";
constexpr char kSelectApplication[] =
    "00 A4 04 04 10 A0 00 00 00 77 01 08 00 07 00 00 FE 00 00 AD F2";
constexpr int32_t kCommError = static_cast<int32_t>(0x80100013);
constexpr int32_t kNotTransacted = static_cast<int32_t>(0x80100016);

// SELECT FILE as the library sends it, without any Le.
std::string selectFile(const char* fileId) {
  return std::string("00 A4 02 04 02 ") + fileId[0] + fileId[1] + " " + fileId[2] + fileId[3];
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class OneReaderEntry : public LibraryOnStack {
 protected:
  void SetUp() override {
    stack_.addReader(kReader);
    PCSCSTACK_START_OR_SKIP(stack_);
  }

  static std::string slot(int n) { return pcscstack::PcscStack::readerName(kReader, n); }

  // Serves the variant in the reader; returns the image it holds.
  cardsim::CardImage insert(const std::string& reader, const ImageVariant& variant = {},
                            const pcscstack::CardOptions& options = {}) {
    const std::string path = writeImage("card-" + std::to_string(images_++) + ".json", variant);
    EXPECT_TRUE(succeeded(stack_.insertCard(reader, path, options))) << reader;
    return cardsim::loadImage(path);
  }

  int images_ = 0;
};

TEST_F(OneReaderEntry, FullSampleGivesEveryFieldOfTheThreeReadOuts) {
  const cardsim::CardImage image = insert(slot(0));
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  startAndSelect(slot(0));
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  expectAllReadOuts(api, image);

  // A second read starts from a card that pcscd has reset.
  const size_t before = cardLogSize(slot(0));
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  const std::vector<std::string> lines = cardLogLines(slot(0), before);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "# reset");
  EXPECT_EQ(commandsIn(lines).front(), kSelectApplication);
  expectAllReadOuts(api, image);
}

TEST_F(OneReaderEntry, RawReadOutOfEachTypeHoldsTheImagesFiles) {
  const cardsim::CardImage image = insert(slot(0));
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  startAndSelect(slot(0));
  for (const apichecks::RawTriple& triple : apichecks::kRawTriples) {
    RawRegistration record{};
    ASSERT_EQ(api.sdReadRegistration(&record, triple.type), EK_ERROR_SUCCESS)
        << "type " << triple.type;
    apichecks::expectRawTriple(record, image, triple);
  }
  // The raw read-out leaves the cache as it was: nothing read.
  expectReadOutsRefused(api);
}

TEST_F(OneReaderEntry, MinimalSampleLeavesAbsentFieldsEmptyAndAbsentDatesZero) {
  ImageVariant minimal;
  minimal.sample = "minimal.json";
  const cardsim::CardImage image = insert(slot(0), minimal);
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  startAndSelect(slot(0));
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  expectAllReadOuts(api, image);
  DocumentData document;
  ASSERT_EQ(api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(document.registrationDate),
                        static_cast<size_t>(document.registrationDateLength)),
            "00.00.0000");
  EXPECT_EQ(document.element9F33Length, 0);
  // The minimal card holds no E- or C-files.
  RawRegistration record{};
  EXPECT_EQ(api.sdReadRegistration(&record, 1), EK_SCARD_E_CARD_UNSUPPORTED);
}

TEST_F(OneReaderEntry, CardWithoutD031IsUnsupportedAfterTheOtherThreeFiles) {
  ImageVariant withoutD031;
  withoutD031.withoutFiles = {"D031"};
  insert(slot(0), withoutD031);
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  startAndSelect(slot(0));
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_CARD_UNSUPPORTED);
  expectReadOutsRefused(api);

  std::vector<std::string> selects;
  const std::vector<std::string> commands = commandsIn(cardLogLines(slot(0)));
  std::copy_if(commands.begin(), commands.end(), std::back_inserter(selects),
               [](const std::string& command) { return startsWith(command, "00 A4 02 04"); });
  std::vector<std::string> expected;
  for (const char* file : {"D001", "D011", "D021", "D031"}) {
    expected.push_back(selectFile(file) + " 00");
  }
  EXPECT_EQ(selects, expected);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), expected.back()) << "nothing is sent after the refused SELECT FILE";
}

// The command units of one read under the protocol pcscd chose: under T=1 SELECT FILE and
// READ BINARY end with Le 00; under T=0 they carry no Le and each is followed by GET RESPONSE
// for the data the card announced with 61xx.
void expectCommandsOfProtocol(const std::vector<std::string>& lines, bool t1) {
  const std::vector<std::string> commands = commandsIn(lines);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), kSelectApplication) << "no Le under either protocol";
  for (const char* file : {"D001", "D011", "D021", "D031"}) {
    const std::string select = selectFile(file) + (t1 ? " 00" : "");
    EXPECT_NE(std::find(commands.begin(), commands.end(), select), commands.end()) << select;
  }
  for (size_t i = 1; i < commands.size(); ++i) {
    const std::string& command = commands[i];
    if (startsWith(command, "00 C0 00 00 ")) {
      EXPECT_FALSE(t1) << "GET RESPONSE under T=1: " << command;
      continue;
    }
    const bool readBinary = startsWith(command, "00 B1 00 00 04 54 02 ");
    EXPECT_TRUE(readBinary || startsWith(command, "00 A4 02 04 02 ")) << command;
    // "00 B1 00 00 04 54 02 hh ll" is 26 characters, "00 A4 02 04 02 hh ll" 20; Le adds 3.
    const size_t bare = readBinary ? 26 : 20;
    EXPECT_EQ(command.size(), t1 ? bare + 3 : bare) << command;
    if (!t1) {
      ASSERT_LT(i + 1, commands.size()) << "no GET RESPONSE after " << command;
      EXPECT_TRUE(startsWith(commands[i + 1], "00 C0 00 00 ")) << "after " << command;
    }
  }
}

TEST_F(OneReaderEntry, ProtocolFollowsTheAtrAndBothReadFully) {
  const struct {
    const char* name;
    int slot;
    const char* atr;
    const char* protocol;
    bool t1;
  } cases[] = {
      {"T=1 ATR", 0, "3B 81 01 00 80", "T=1", true},
      {"T=0 ATR", 1, "3B 02 14 50", "T=0", false},
  };
  cardsim::CardImage images[2];
  for (const auto& c : cases) {
    ImageVariant variant;
    variant.atr = c.atr;
    variant.protocol = c.protocol;
    images[c.slot] = insert(slot(c.slot), variant);
  }
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reader = slot(c.slot);
    ASSERT_EQ(api.SelectReader(reader.c_str()), EK_ERROR_SUCCESS);
    const size_t before = cardLogSize(reader);
    ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
    expectCommandsOfProtocol(cardLogLines(reader, before), c.t1);
    expectAllReadOuts(api, images[c.slot]);
    for (const apichecks::RawTriple& triple : apichecks::kRawTriples) {
      RawRegistration record{};
      ASSERT_EQ(api.sdReadRegistration(&record, triple.type), EK_ERROR_SUCCESS);
      apichecks::expectRawTriple(record, images[c.slot], triple);
    }
  }
}

// A read of the full sample under T=1 sends: 1 SELECT of the application; 2 SELECT FILE D001,
// 3-4 its two chunks; 5 SELECT FILE D011, 6-7 its chunks; 8 SELECT FILE D021, 9 its chunk;
// 10 SELECT FILE D031, 11 its chunk.
struct PullCase {
  const char* name;
  bool inFlight;     // pulled in the middle of command `answered` + 1, else right after `answered`
  int32_t answered;  // commands the card answered
  const char* lastCommand;  // start of the last command the card received
  int32_t status;
  // A card that closes right after its answer races vpcd: the next exchange either finds the
  // connection gone (not transacted) or is sent into it and comes back with no bytes at all.
  int32_t alsoSeen;
};

TEST_F(OneReaderEntry, CardPulledWhileReadGivesTheFailureAndReadsAgainOnceBack) {
  // As pcsc-lite reports it: the exchange in flight when the card left succeeds with no bytes at
  // all, which the library takes as a failed transmission; the next exchange is not transacted.
  const PullCase cases[] = {
      {"in the middle of SELECT of the application", true, 0, kSelectApplication, kCommError,
       kCommError},
      {"in the middle of a READ BINARY of D011", true, 5, "00 B1", kCommError, kCommError},
      {"before SELECT FILE D011", false, 4, "00 B1", kNotTransacted, kCommError},
      {"before the READ BINARY of D021", false, 8, "00 A4 02 04 02 D0 21", kNotTransacted,
       kCommError},
  };
  const cardsim::CardImage image = insert(slot(0));
  ASSERT_NO_FATAL_FAILURE(loadLibrary());
  startAndSelect(slot(0));
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  ASSERT_TRUE(succeeded(stack_.removeCard(slot(0))));

  for (const PullCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImageVariant variant;
    pcscstack::CardOptions options;
    (c.inFlight ? options.removeAfter : variant.pulledAfter) = c.answered;
    const size_t before = cardLogSize(slot(0));
    insert(slot(0), variant, options);

    const int32_t status = api.sdProcessNewCard();
    EXPECT_TRUE(status == c.status || status == c.alsoSeen)
        << codeText(status) << " is neither " << codeText(c.status) << " nor "
        << codeText(c.alsoSeen);
    expectReadOutsRefused(api);
    const std::vector<std::string> commands = commandsIn(cardLogLines(slot(0), before));
    ASSERT_EQ(commands.size(), static_cast<size_t>(c.answered + (c.inFlight ? 1 : 0)));
    EXPECT_TRUE(startsWith(commands.back(), c.lastCommand)) << commands.back();

    // pcscd 1.9.9 stops seeing cards in a reader whose card was reset before its presence poll
    // noticed the card had gone, so the next card operation waits for the empty reader.
    ASSERT_TRUE(succeeded(stack_.waitForCard(slot(0), false)));
    EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_NO_SMARTCARD);
    ASSERT_TRUE(succeeded(stack_.removeCard(slot(0))));

    insert(slot(0));
    ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
    expectAllReadOuts(api, image);
    ASSERT_TRUE(succeeded(stack_.removeCard(slot(0))));
  }
}

}  // namespace
}  // namespace integration

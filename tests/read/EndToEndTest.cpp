// SPDX-License-Identifier: Apache-2.0
// ekestrel-read over the shipped library, the fake PC/SC and virtual cards.
//
// The library lists the readers once per process, and under Wine all cases run in one process,
// so the readers are set up once; the cases change only the cards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "CardFields.h"
#include "CardSchema.h"
#include "ReaderProgram.h"
#include "TextEncoding.h"
#include "cardsim/CardImage.h"
#include "cardsim/RegistrationCodec.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"
#include "fakepcsc/FakePcsc.h"

namespace ekread {
using namespace ekcore;
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Longer than the program's first name buffer, so that listing has to grow it.
const std::string kEmptyReader =
    "Kestrel Empty Reader with a name longer than the first buffer of 64 bytes 00 00";
// Added after the empty reader, so it is number 2 in the listing, and a search for a card has to
// get past a reader without one.
const std::string kCardReader = "Kestrel Card Reader 00 00";
constexpr uint32_t kRemovedCard = 0x80100069;  // SCARD_W_REMOVED_CARD

// Loads the file anew on each call, so a case can alter its image without affecting the others.
cardsim::CardImage sampleImage(const char* name) {
  return cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/" + name);
}

std::shared_ptr<cardsim::SimulatedCard> cardOf(cardsim::CardImage image) {
  return std::make_shared<cardsim::VirtualCard>(std::move(image));
}

// Day first, as the library hands dates out: 20190314 becomes 14.03.2019.
std::string dayFirst(const std::string& yyyymmdd) {
  return yyyymmdd.substr(6, 2) + "." + yyyymmdd.substr(4, 2) + "." + yyyymmdd.substr(0, 4);
}

// Copies by range, so zero bytes inside a field survive.
std::string asString(const cardsim::ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string contentOf(const fs::path& path) {
  // Binary mode keeps Windows from translating line ends in the raw files. A file that cannot be
  // opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every field the card image holds, by name, from all four registration files.
cardsim::FieldValues imageFields(const cardsim::CardImage& image) {
  cardsim::FieldValues all;
  for (uint16_t fileId : {0xD001, 0xD011, 0xD021, 0xD031}) {
    // at() throws when the image lacks one of the four files, so this suits complete samples only.
    // Should two files hold the same field name, insert keeps the value of the earlier file.
    const auto decoded = cardsim::decodeRegistrationFile(fileId, image.files.at(fileId).content);
    all.insert(decoded.fields.begin(), decoded.fields.end());
  }
  return all;
}

// Googletest runs SetUp once before the first case. The order of the two addReader calls is the
// listing order the cases expect, and the card goes into the second reader.
class FakeReaders : public ::testing::Environment {
 public:
  void SetUp() override {
    fakepcsc::reset();
    ASSERT_TRUE(fakepcsc::addReader(kEmptyReader));
    ASSERT_TRUE(fakepcsc::addReader(kCardReader));
    ASSERT_TRUE(fakepcsc::insertCard(kCardReader, cardOf(sampleImage("full.json"))));
  }
};

// Registration has to happen before the tests run, so it is done while this variable is
// initialised; nothing reads the variable afterwards. Googletest takes ownership of the object.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeReaders);

struct Output {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs the program inside the test process, with string streams in place of its standard output
// and error, so that it meets the fake's readers and cards set up here.
Output runProgram(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int exitCode = runReader(args, out, err);
  return {exitCode, out.str(), err.str()};
}

// Each case starts with the full sample card in the card reader and leaves it so.
class ReadEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& problem : fakepcsc::finish()) ADD_FAILURE() << "fake PC/SC: " << problem;
    // Cleared once reported, so that the next case does not report the same problems again.
    fakepcsc_clearProblems();
    if (replaced_) {
      // After takeCardOut alone the reader is already empty, and there is nothing to remove before
      // the full sample goes back in.
      if (cardPresent_) fakepcsc::removeCard(kCardReader);
      fakepcsc::insertCard(kCardReader, cardOf(sampleImage("full.json")));
    }
  }

  void useCard(cardsim::CardImage image) {
    takeCardOut();
    ASSERT_TRUE(fakepcsc::insertCard(kCardReader, cardOf(std::move(image))));
    // Set only after the insertion succeeded: a failed ASSERT returns before this line, and
    // TearDown then does not try to remove a card that is not there.
    cardPresent_ = true;
  }

  void takeCardOut() {
    // Makes a second call harmless: the card is removed only while the reader holds one.
    if (cardPresent_) {
      ASSERT_TRUE(fakepcsc::removeCard(kCardReader));
    }
    cardPresent_ = false;
    // Stays set for the rest of the case, even when useCard inserts another card, so that TearDown
    // restores the full sample.
    replaced_ = true;
  }

  // The n-th SCardTransmit from now on fails as if the card had been pulled.
  static void pullCardAtExchange(int32_t n) {
    // The count runs on across cases, so the failing call is given relative to it: after 12
    // exchanges, n = 4 makes the 16th fail.
    fakepcsc::failCall(fakepcsc::Function::Transmit,
                       fakepcsc::callCount(fakepcsc::Function::Transmit) + n, kRemovedCard);
  }

 private:
  // Googletest builds a new fixture for each case, so these start values must match what
  // FakeReaders and each TearDown leave behind: the full sample in the card reader.
  bool cardPresent_ = true;
  bool replaced_ = false;
};

TEST_F(ReadEndToEnd, ListsTheReadersNumbered) {
  const Output result = runProgram({"--list"});
  EXPECT_EQ(result.exitCode, kExitSuccess) << result.err;
  EXPECT_EQ(result.out, "  1   " + kEmptyReader + "\n  2   " + kCardReader + "\n");

  const Output asJson = runProgram({"--list", "--json"});
  // The outer braces hold a key with its value and become an object; the inner ones hold two plain
  // strings and become an array, in listing order.
  EXPECT_EQ(json::parse(asJson.out), json({{"readers", {kEmptyReader, kCardReader}}}));
  EXPECT_TRUE(cardschema::matches(asJson.out));
}

TEST_F(ReadEndToEnd, TextOfTheFirstCardFound) {
  const Output result = runProgram({});
  ASSERT_EQ(result.exitCode, kExitSuccess) << result.err;
  EXPECT_EQ(result.err, "");
  // Each piece is searched for on its own, so neither their order nor the lines between them are
  // fixed. The address literal is split before "e 12" because the hex escape would otherwise take
  // the "e" as one more digit.
  const char* const expectedLines[] = {
      "Reader: Kestrel Card Reader 00 00\n",
      "\nDocument\n  I      Date of this registration: 01.06.2023\n"
      "  H      Period of validity: 31.05.2029\n",
      "  A      Registration number: EK-KM 4711\n"
      "  B      Date of first registration: 14.03.2019\n"
      "  D.1    Make: KESTREL MOTORS\n",
      "  E      Vehicle identification number: ZZKAUR16E0K004711\n",
      "  C.1.1  Holder: surname or business name: Falkenrath\n"
      "  C.1.2  Holder: other names or initials: Marta Ilse\n"
      "  C.1.3  Holder: address: J\xC3\xA4gerstra\xC3\x9F" "e 12, 99999 Musterstadt\n",
      "         Person A9: other names or initials: Jonas\n",
  };
  for (const char* lines : expectedLines) {
    EXPECT_NE(result.out.find(lines), std::string::npos) << lines << "\nin:\n" << result.out;
  }
}

// The JSON of the full sample holds every field the read-out hands out, with the card's value.
TEST_F(ReadEndToEnd, JsonHoldsEveryFieldOfTheImage) {
  const Output result = runProgram({"--json"});
  ASSERT_EQ(result.exitCode, kExitSuccess) << result.err;
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(result.out)) << result.out;
  EXPECT_TRUE(cardschema::matches(result.out));
  EXPECT_EQ(parsed["reader"], kCardReader);

  const cardsim::FieldValues fields = imageFields(sampleImage("full.json"));
  size_t compared = 0;
  for (const SectionSpec* section : {&kDocumentSection, &kVehicleSection, &kPersonalSection}) {
    const json& values = parsed[section->key];
    // Together with the comparison of each key below, the equal count rules out extra keys in the
    // section.
    EXPECT_EQ(values.size(), section->fieldCount) << section->key << ": " << values.dump();
    for (size_t i = 0; i < section->fieldCount; ++i) {
      const FieldSpec& field = section->fields[i];
      const auto inImage = fields.find(field.key);
      ASSERT_NE(inImage, fields.end()) << "the sample lacks " << field.key;
      const std::string value = asString(inImage->second);
      // A key missing from the output yields null, which differs from any string and is reported
      // as a mismatch instead of throwing. The image stores dates as year, month, day, so these
      // are turned round before comparing.
      EXPECT_EQ(values.value(field.key, json()), field.isDate ? dayFirst(value) : value)
          << section->key << "." << field.key;
      ++compared;
    }
  }
  // Guards against loops that compare too little, for example over a table that lost an entry.
  EXPECT_EQ(compared, 37u);  // 7 document, 22 vehicle and 8 personal fields
}

TEST_F(ReadEndToEnd, JsonOfTextsThatAreNotUtf8OrHoldControlCharacters) {
  cardsim::CardImage image = sampleImage("minimal.json");
  cardsim::RegistrationContent d001;
  // One field for each kind of trouble: a line feed in valid text, bytes that are not UTF-8, and
  // characters JSON must escape, among them a zero byte.
  d001.fields = {{"registrationNumber", {'E', 'K', '\n', '1'}},
                 {"make", {0xC3, 0xFF}},
                 {"holderSurname", {'"', 'Q', '\\', 0x00, 0x1B}}};
  image.withRegistration(0xD001, d001);
  useCard(std::move(image));

  const Output result = runProgram({"--json"});
  ASSERT_EQ(result.exitCode, kExitSuccess) << result.err;
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(result.out)) << result.out;
  EXPECT_TRUE(cardschema::matches(result.out));
  // C3 opens a two-byte UTF-8 sequence, but FF cannot continue it, so the value is handed out as
  // hex. The line feed is valid text and stays a string.
  EXPECT_EQ(parsed["vehicle"], json({{"registrationNumber", "EK\n1"}, {"make", {{"hex", "C3FF"}}}}));
  // The length 5 is given because the text holds a zero byte: quote, Q, backslash, zero, escape.
  EXPECT_EQ(parsed["personal"], json({{"holderSurname", std::string("\"Q\\\0\x1B", 5)}}));
  // A section without any field is still there, as an empty object; a missing one would read as
  // null and fail.
  EXPECT_EQ(parsed["document"], json::object());
  EXPECT_EQ(result.out.find("EK\n1"), std::string::npos) << "a raw control character: " << result.out;
}

TEST_F(ReadEndToEnd, NamedReader) {
  // This prefix fits the second reader only, and "Kestrel Empty" the first only, so each run shows
  // which reader was chosen.
  const Output byPrefix = runProgram({"--reader", "Kestrel Card", "--json"});
  ASSERT_EQ(byPrefix.exitCode, kExitSuccess) << byPrefix.err;
  EXPECT_EQ(json::parse(byPrefix.out)["vehicle"]["registrationNumber"], "EK-KM 4711");
  EXPECT_TRUE(cardschema::matches(byPrefix.out));

  const Output empty = runProgram({"--reader", "Kestrel Empty"});
  EXPECT_EQ(empty.exitCode, kExitFailure);
  EXPECT_EQ(empty.out, "");
  // The message gives the full name of the reader, not the prefix from the command line.
  EXPECT_NE(empty.err.find("in \"" + kEmptyReader + "\": SCARD_E_NO_SMARTCARD (0x8010000C): no card"),
            std::string::npos)
      << empty.err;

  const Output unknown = runProgram({"--reader", "Nobody's Reader"});
  EXPECT_EQ(unknown.exitCode, kExitFailure);
  EXPECT_NE(unknown.err.find("SCARD_E_UNKNOWN_READER (0x80100009): no reader"), std::string::npos)
      << unknown.err;
}

TEST_F(ReadEndToEnd, NoCardInAnyReader) {
  takeCardOut();
  const Output result = runProgram({});
  EXPECT_EQ(result.exitCode, kExitFailure);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("looking for a card in every reader: SCARD_E_NO_SMARTCARD"),
            std::string::npos)
      << result.err;
}

TEST_F(ReadEndToEnd, CardWithoutTheRegistrationApplication) {
  cardsim::CardImage image = sampleImage("full.json");
  // Only the application identifier changes; the files stay those of the full sample, so the
  // refusal cannot come from their content.
  image.aid = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
  useCard(std::move(image));
  const Output result = runProgram({});
  EXPECT_EQ(result.exitCode, kExitFailure);
  EXPECT_NE(result.err.find("SCARD_E_CARD_UNSUPPORTED (0x8010001C): not a registration card"),
            std::string::npos)
      << result.err;
}

TEST_F(ReadEndToEnd, MalformedRegistrationFile) {
  cardsim::CardImage image = sampleImage("full.json");
  image.withFile(0xD011, {0x78, 0x00});  // one data object where two belong
  useCard(std::move(image));
  const Output result = runProgram({"--json"});
  EXPECT_EQ(result.exitCode, kExitFailure);
  // The other files of the card are intact, yet no part of the JSON is written when one of them is
  // malformed.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("reading the card in \"" + kCardReader +
                            "\": ERROR_BAD_FORMAT (11): malformed data"),
            std::string::npos)
      << result.err;
}

TEST_F(ReadEndToEnd, CardPulledOutWhileBeingRead) {
  // Three exchanges still succeed, so the card is lost in the middle of the work and not when
  // connecting.
  pullCardAtExchange(4);
  const Output result = runProgram({});
  EXPECT_EQ(result.exitCode, kExitFailure);
  EXPECT_NE(result.err.find("SCARD_W_REMOVED_CARD (0x80100069): card removed"), std::string::npos)
      << result.err;
}

TEST_F(ReadEndToEnd, UsageErrorsTouchNoCard) {
  // Earlier cases have already added to this count, so only its staying the same shows that the
  // card was left alone.
  const int32_t exchangesBefore = fakepcsc::callCount(fakepcsc::Function::Transmit);
  const Output result = runProgram({"--raw", "7", "--out", "x"});
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_NE(result.err.find("--raw needs the type 1, 2 or 3"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Usage:"), std::string::npos);
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::Transmit), exchangesBefore);
}

class RawEndToEnd : public ReadEndToEnd {
 protected:
  void SetUp() override {
    std::random_device seed;
    // The random number keeps runs at the same time apart. The folder is only named here, not
    // created: the raw cases leave that to the program.
    folder = fs::temp_directory_path() / ("ekestrel-read-raw-" + std::to_string(seed()));
  }
  void TearDown() override {
    std::error_code ignored;
    // With an error code, remove_all does not throw, whatever state the case left the folder in.
    fs::remove_all(folder, ignored);
    // This override replaces the base version, which reports the fake's problems and puts the full
    // sample back, so it has to be called explicitly.
    ReadEndToEnd::TearDown();
  }

  fs::path folder;
};

// E-files as stored; C-files without the header of their first data object (30 82 01 1A).
TEST_F(RawEndToEnd, WritesTheTripleOfEachType) {
  const cardsim::CardImage image = sampleImage("full.json");
  const struct {
    const char* type;
    uint16_t d, e, c;
  } cases[] = {{"1", 0xD001, 0xE001, 0xC001},
               {"2", 0xD011, 0xE011, 0xC011},
               {"3", 0xD021, 0xE021, 0xC021}};
  for (const auto& c : cases) {
    const Output result = runProgram({"--raw", c.type, "--out", folder.string()});
    ASSERT_EQ(result.exitCode, kExitSuccess) << c.type << ": " << result.err;
    // The low byte as two hex digits names all three files: 0xD011 gives "11", hence D011.bin,
    // E011.bin and C011.bin.
    const std::string number = hexText(std::string(1, static_cast<char>(c.d & 0xFF)));
    const std::string e = asString(image.files.at(c.e).content);
    const std::string cFile = asString(image.files.at(c.c).content);
    EXPECT_EQ(contentOf(folder / ("E0" + number + ".bin")), e) << c.type;
    EXPECT_EQ(contentOf(folder / ("C0" + number + ".bin")), cFile.substr(4)) << c.type;
    // The registration file's first two data objects: header and data template.
    const cardsim::DecodedRegistration decoded =
        cardsim::decodeRegistrationFile(c.d, image.files.at(c.d).content);
    const std::string d = contentOf(folder / ("D0" + number + ".bin"));
    EXPECT_EQ(d, asString(image.files.at(c.d).content).substr(0, d.size())) << c.type;
    // The comparison above would accept any shorter beginning, even an empty file. This fixes the
    // end: what was written plus the padding is the whole file on the card.
    EXPECT_EQ(d.size() + decoded.paddingLength, image.files.at(c.d).content.size()) << c.type;
    EXPECT_NE(result.out.find("E0" + number + ".bin: " + std::to_string(e.size()) + " bytes"),
              std::string::npos)
        << result.out;
  }
}

TEST_F(RawEndToEnd, FailureWritesNoFile) {
  pullCardAtExchange(3);
  const Output result = runProgram({"--raw", "1", "--out", folder.string()});
  EXPECT_EQ(result.exitCode, kExitFailure);
  EXPECT_NE(result.err.find("reading the files in \"" + kCardReader + "\": SCARD_W_REMOVED_CARD"),
            std::string::npos)
      << result.err;
  // The folder was never created, so its absence shows that the program writes nothing until the
  // reading has succeeded.
  EXPECT_FALSE(fs::exists(folder));
}

// The print view goes where --html says, but never through a link to another file.
TEST_F(RawEndToEnd, HtmlIsWrittenButNotThroughALink) {
  fs::create_directories(folder);
  const Output written = runProgram({"--html", (folder / "card.html").string()});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_NE(contentOf(folder / "card.html").find("<html"), std::string::npos);
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // program meets the link.
  std::ofstream(folder / "victim") << "keep";
  std::error_code linkError;
  fs::create_symlink(folder / "victim", folder / "link.html", linkError);
  // Creating links can be refused by the system or the account. The ordinary writing has been
  // checked by then; only the link part is skipped.
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
  const Output refused = runProgram({"--html", (folder / "link.html").string()});
  EXPECT_EQ(refused.exitCode, kExitFailure);
  EXPECT_NE(refused.err.find("refusing to replace"), std::string::npos) << refused.err;
  // The message alone would not prove it: the file behind the link must also be unchanged.
  EXPECT_EQ(contentOf(folder / "victim"), "keep");
}

}  // namespace
}  // namespace ekread

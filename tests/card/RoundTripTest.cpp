// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "CardBytes.h"
#include "ParserExpectations.h"
#include "RecordFields.h"
#include "TestReaders.h"
#include "api/Globals.h"
#include "card/Application.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"

using namespace cardtest;

namespace {

// Reads the whole file before parsing. A file that cannot be opened yields empty text, which the
// parser rejects with an exception, so a wrong path fails the test.
nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The image's own statement of a field, as the record should hold it: texts without trailing
// zero bytes, dates "YYYYMMDD" formatted day first, bytes as one hex byte.
std::string expectedValue(const nlohmann::json& value, bool isDate) {
  if (value.is_number()) return toHex({static_cast<uint8_t>(value.get<int>())});
  // An object carries its bytes as hex digits under "hex"; otherwise the value must be a string
  // and is taken as text. Both then lose their trailing zero bytes, so 41 00 is expected as 41.
  ByteVector bytes = value.is_object() ? hex(value.at("hex").get<std::string>())
                                       : ascii(value.get<std::string>());
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  if (!isDate) return toHex(bytes);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.size(), 8u) << "sample dates are of the eight-digit form: " << text;
  // "20090131" splits into year 2009, month 01 and day 31, and comes out as "31.01.2009".
  return text.substr(6, 2) + "." + text.substr(4, 2) + "." + text.substr(0, 4);
}

// Builds the expected values from the JSON itself, not from the encoded image, so a mistake made
// while encoding the file cannot hide in the expectation as well. A sample without the file or its
// "fields" entry makes at() throw.
Expected expectedFields(const nlohmann::json& image, const char* file) {
  Expected fields;
  const auto& entry = image.at("files").at(file).at("fields");
  for (const auto& [name, value] : entry.items()) {
    // JSON does not tell a date from a text, so the three date fields are picked by name, and only
    // in D001.
    const bool isDate = std::string(file) == "D001" &&
                        (name == "firstRegistrationDate" || name == "validUntilDate" ||
                         name == "registrationDate");
    fields[name] = expectedValue(value, isDate);
  }
  return fields;
}

// One way of presenting the same card content. The values overwrite those of the loaded image, and
// the name goes into the failure messages.
struct Variant {
  const char* name;
  cardsim::Protocol protocol;
  int32_t chunkSize;
  cardsim::LengthForm form;
};

// The content is the same in each row, so the records must come out the same too. In the last row
// a full chunk of 100 bytes states its length as 81 64, where the minimal form would be 64 alone.
const Variant kVariants[] = {
    {"T=1", cardsim::kT1, 0, cardsim::LengthForm::Minimal},
    {"T=0", cardsim::kT0, 0, cardsim::LengthForm::Minimal},
    {"T=1, chunks of 17", cardsim::kT1, 17, cardsim::LengthForm::Minimal},
    {"T=0, 254-byte chunks with one-byte lengths", cardsim::kT0, 254,
     cardsim::LengthForm::OneByte},
    {"T=1, lengths always 81 xx", cardsim::kT1, 100, cardsim::LengthForm::TwoByte},
};

// The parameter is the name of a sample file. The fixture saves the two api globals that the test
// changes and puts them back afterwards.
class RoundTrip : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    savedStarted_ = api::started;
    savedReader_ = api::selectedReader;
    api::started = true;
  }
  // GoogleTest also runs this after a fatal failure in the test body. Without it, selectedReader
  // would go on pointing at a CardReader that was destroyed with its loop pass.
  void TearDown() override {
    api::started = savedStarted_;
    api::selectedReader = savedReader_;
  }

  // Reads a registration file as card processing does and checks the re-encoding kept the file.
  template <class Record>
  void readAndParse(CardReader& reader, uint16_t fileId, const ByteVector& stored,
                    Record& record, const std::string& ctx) {
    Bytes content;
    // A fatal failure leaves only this helper, not the calling test. The caller goes on to compare
    // a record that was never parsed, so read the first message with this ctx before the field
    // mismatches that follow.
    ASSERT_EQ(readTwoObjects(reader, fileId, content), 0) << ctx;
    // The sample files are written in minimal form; only padding behind them is dropped.
    ASSERT_LE(static_cast<size_t>(content.length()), stored.size()) << ctx;
    // Only as many stored bytes as were read are compared. The length check before this keeps the
    // end iterator inside the stored file.
    EXPECT_EQ(toVector(content), ByteVector(stored.begin(), stored.begin() + content.length()))
        << ctx;
    EXPECT_TRUE(record.parse(content)) << ctx;
  }

 private:
  bool savedStarted_ = false;
  Reader* savedReader_ = nullptr;
};

TEST_P(RoundTrip, EveryFieldOfTheImageArrivesInTheRecords) {
  const std::string path = std::string(EKESTREL_SAMPLES_DIR) + "/" + GetParam();
  const nlohmann::json json = readJson(path);
  for (const auto& variant : kVariants) {
    const std::string ctx = std::string(GetParam()) + ", " + variant.name;
    // The image is loaded afresh for each variant, so no setting carries over from the one before.
    cardsim::CardImage image = cardsim::loadImage(path);
    image.protocol = variant.protocol;
    // Loading has already settled an ATR for the sample's own protocol, so it is replaced together
    // with the protocol to keep the two in agreement.
    image.atr = cardsim::defaultAtr(variant.protocol);
    image.chunkSize = variant.chunkSize;
    image.chunkLengthForm = variant.form;
    // CardReader picks its protocol from the card when it is constructed, so the image must have
    // its final settings by now.
    CardReader reader(std::make_shared<cardsim::VirtualCard>(image));
    api::selectedReader = &reader;
    ASSERT_EQ(openApplication(), 0) << ctx;

    FileD001Record d001;
    FileD011Record d011;
    FileD021Record d021;
    FileD031Record d031;
    readAndParse(reader, 0xD001, image.files.at(0xD001).content, d001, ctx + ", D001");
    readAndParse(reader, 0xD011, image.files.at(0xD011).content, d011, ctx + ", D011");
    readAndParse(reader, 0xD021, image.files.at(0xD021).content, d021, ctx + ", D021");
    readAndParse(reader, 0xD031, image.files.at(0xD031).content, d031, ctx + ", D031");
    // Comparison starts only after the four files are read, so a fault in one record does not keep
    // the others from being read and reported.
    expectFields(d001, expectedFields(json, "D001"), ctx + ", D001");
    expectFields(d011, expectedFields(json, "D011"), ctx + ", D011");
    expectFields(d021, expectedFields(json, "D021"), ctx + ", D021");
    expectFields(d031, expectedFields(json, "D031"), ctx + ", D031");
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, RoundTrip, ::testing::Values("full.json", "minimal.json"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the part from the dot on is cut: "full.json" becomes
                           // "full".
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

// The raw files of the full sample: E-files as stored, C-files as the value of their SEQUENCE.
TEST(RawFiles, EAndCFilesOfTheFullSample) {
  // This test stands outside the fixture, so it saves and sets the api globals itself.
  const cardsim::CardImage image = cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
  CardReader reader(std::make_shared<cardsim::VirtualCard>(image));
  const bool savedStarted = api::started;
  Reader* const savedReader = api::selectedReader;
  api::started = true;
  api::selectedReader = &reader;
  ASSERT_EQ(openApplication(), 0);
  for (uint16_t id : {0xE001, 0xE011, 0xE021}) {
    Bytes file;
    ASSERT_EQ(readFile(reader, id, file), 0) << std::hex << id;
    EXPECT_EQ(toVector(file), image.files.at(id).content) << std::hex << id;
  }
  for (uint16_t id : {0xC001, 0xC011, 0xC021}) {
    const ByteVector& stored = image.files.at(id).content;
    ASSERT_GE(stored.size(), 4u);
    ASSERT_EQ(stored[0], 0x30);
    ASSERT_EQ(stored[1], 0x82) << "the sample C-files use a two-byte length";
    // The header is 30 82 followed by the length, high byte first. Length bytes 01 F4 would give
    // 0x01 << 8 | 0xF4 = 500, with the value starting at offset 4.
    const size_t length = size_t{stored[2]} << 8 | stored[3];
    // Keeps the iterators below inside the file. Stored bytes may follow the SEQUENCE, and they
    // are not part of the value expected.
    ASSERT_LE(4 + length, stored.size());
    Bytes value;
    ASSERT_EQ(readFirstObjectValue(reader, id, value), 0) << std::hex << id;
    EXPECT_EQ(toVector(value), ByteVector(stored.begin() + 4, stored.begin() + 4 + length))
        << std::hex << id;
  }
  api::started = savedStarted;
  api::selectedReader = savedReader;
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// eKestrelCore's C interface over the fake PC/SC: the card's JSON, the verified read, the error
// object, the texts and exit statuses, the trust anchors and the field tables, each JSON checked
// against docs/card.schema.json. One process: the library lists the readers once.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CardSchema.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"
#include "eKestrelCore.h"
#include "fakepcsc/FakePcsc.h"

namespace {

using nlohmann::json;

// Puts one sample card into one fake reader and passes the results of the C interface from call to
// call. A read yields a status and a JSON text, and this text is what the rendering and exit
// status functions take as input. Texts handed out by the library go through taken, which copies
// and frees them. The reader and its card are shared by the whole suite, so a test has to leave
// both in place for the next one.
const std::string kCardReader = "Kestrel Core Reader 00 00";

std::shared_ptr<cardsim::SimulatedCard> sampleCard(const char* name) {
  return std::make_shared<cardsim::VirtualCard>(
      cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/" + name));
}

// A text of the library, taken over and freed.
std::string taken(char* text) {
  // A null text becomes an empty string. The copy has to be made before ekcFree ends the life of
  // the original.
  const std::string copy = text ? text : "";
  ekcFree(text);
  return copy;
}

// Status and JSON stay together because a failed read hands out JSON too, namely the error object.
struct Call {
  int32_t status;
  std::string json;
};

// A null prefix leaves the choice of reader to the library; here there is a single one. The trust
// stays with the caller.
Call readCard(const char* prefix, uint32_t flags, const EkvTrust* trust = nullptr) {
  char* text = nullptr;
  const int32_t status = ekcReadCard(prefix, flags, trust, &text);
  return {status, taken(text)};
}

std::string rendered(const std::string& cardJson) {
  char* text = nullptr;
  // A failure is recorded with its input but does not end the test; the caller then compares an
  // empty string.
  EXPECT_EQ(ekcRenderText(cardJson.c_str(), &text), 0) << cardJson;
  return taken(text);
}

class CoreInterface : public ::testing::Test {
 protected:
  // Runs once before the first test. The reader has to exist before the library's first call,
  // since the list it makes then is kept.
  static void SetUpTestSuite() {
    fakepcsc::reset();
    ASSERT_TRUE(fakepcsc::addReader(kCardReader));
    ASSERT_TRUE(fakepcsc::insertCard(kCardReader, sampleCard("full.json")));
  }
};

TEST_F(CoreInterface, PlainReadGivesTheCardsJson) {
  const Call call = readCard(nullptr, 0);
  ASSERT_EQ(call.status, 0) << call.json;
  EXPECT_TRUE(cardschema::matches(call.json));
  const json card = json::parse(call.json);
  EXPECT_EQ(card.at("reader"), kCardReader);
  EXPECT_EQ(card.at("vehicle").at("registrationNumber"), "EK-KM 4711");
  EXPECT_TRUE(card.at("document").contains("elementC9"));
  // Without the verify flag the section is left out entirely, and a missing verdict still counts
  // as success below.
  EXPECT_FALSE(card.contains("authenticity"));
  EXPECT_EQ(ekcExitStatus(call.json.c_str()), EKC_EXIT_SUCCESS);
  // rfind from position 0 with result 0 tests how the text begins, leaving the rest of it open.
  EXPECT_EQ(rendered(call.json).rfind("Reader: " + kCardReader + "\n\nDocument\n", 0), 0u);

  char* text = nullptr;
  ASSERT_EQ(ekcRenderJson(call.json.c_str(), 1, &text), 0);
  const std::string line = taken(text);
  // The first line break is also the last character, so the compact form is a single line.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(json::parse(line), card);
  // Going from indented to compact and back has to give the same characters, so key order and
  // spacing survive both steps.
  ASSERT_EQ(ekcRenderJson(line.c_str(), 0, &text), 0);
  EXPECT_EQ(taken(text), call.json) << "indented as ekcReadCard hands it out";
  EXPECT_EQ(ekcRenderJson("{", 0, &text), EK_ERROR_INVALID_DATA);
}

// The verified read shows the signed files only: D031's element C9 is left out. Without
// anchors nothing is proven: unverified, exit 4.
TEST_F(CoreInterface, VerifiedReadWithoutAnchorsIsUnverified) {
  const Call call = readCard(kCardReader.c_str(), EKC_READ_VERIFY);
  ASSERT_EQ(call.status, 0) << call.json;
  EXPECT_TRUE(cardschema::matches(call.json));
  const json card = json::parse(call.json);
  EXPECT_FALSE(card.at("document").contains("elementC9"));
  EXPECT_EQ(card.at("vehicle").at("registrationNumber"), "EK-KM 4711");
  const json& authenticity = card.at("authenticity");
  EXPECT_EQ(authenticity.at("verdict"), "unverified");
  // The missing anchors are the reason for the verdict and also a warning of their own, so the
  // same text appears under both keys.
  EXPECT_EQ(authenticity.at("reason"), ekvNoAnchorsWarning());
  EXPECT_EQ(authenticity.at("warning"), ekvNoAnchorsWarning());
  // The signature can be checked without anchors. What they are needed for is the chain, which the
  // text below reports as not checked.
  EXPECT_EQ(authenticity.at("1").at("signature"), "valid");
  // The call itself succeeded with 0; the exit status is taken from the verdict inside the JSON.
  EXPECT_EQ(ekcExitStatus(call.json.c_str()), EKC_EXIT_UNVERIFIED);
  const std::string text = rendered(call.json);
  EXPECT_NE(text.find("\nAuthenticity\n  1 D001: signature valid, chain not checked; "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("\nVerdict: unverified: ") + ekvNoAnchorsWarning() + "\n"),
            std::string::npos)
      << text;
}

TEST_F(CoreInterface, VerifiedReadWithTheSampleRootIsGenuine) {
  const std::string root = std::string(EKESTREL_SAMPLES_DIR) + "/TEST-ONLY-fictional-root.pem";
  const char* paths[] = {root.c_str()};
  EkvTrust* trust = nullptr;
  char* error = nullptr;
  // The message part runs only if the assertion fails, and then reads and frees the error text.
  ASSERT_EQ(ekcLoadTrust(paths, 1, &trust, &error, nullptr), 0) << taken(error);
  const Call call = readCard(nullptr, EKC_READ_VERIFY, trust);
  // The trust has to live until the read is over. Freeing it before the assertions keeps it from
  // leaking when one of them ends the test.
  ekcFreeTrust(trust);
  ASSERT_EQ(call.status, 0) << call.json;
  EXPECT_TRUE(cardschema::matches(call.json));
  EXPECT_EQ(json::parse(call.json).at("authenticity").at("verdict"), "genuine");
  EXPECT_EQ(ekcExitStatus(call.json.c_str()), EKC_EXIT_SUCCESS);
}

TEST_F(CoreInterface, FailedReadsGiveTheErrorObject) {
  const Call call = readCard("Nobody", 0);
  EXPECT_EQ(call.status, EK_SCARD_E_UNKNOWN_READER);
  EXPECT_TRUE(cardschema::matches(call.json));
  // The same status appears in two spellings: the JSON holds the signed 32-bit number -2146435063,
  // the rendered text below the unsigned form 0x80100009.
  EXPECT_EQ(json::parse(call.json),
            json::parse(R"({"error": {"status": -2146435063, "statusName": "SCARD_E_UNKNOWN_READER",
              "statusText": "no reader: no reader name begins with the name given, or no reader is selected",
              "action": "selecting the reader \"Nobody\""}})"));
  EXPECT_EQ(ekcExitStatus(call.json.c_str()), EKC_EXIT_FAILURE);
  EXPECT_EQ(rendered(call.json),
            "selecting the reader \"Nobody\": SCARD_E_UNKNOWN_READER (0x80100009): no reader: no "
            "reader name begins with the name given, or no reader is selected\n");

  auto record = std::make_unique<RawRegistration>();
  char* text = nullptr;
  // 4 is refused as a file triple. The output still receives an error object, and its action names
  // the full reader although the prefix was null.
  EXPECT_EQ(ekcReadRegistration(nullptr, 4, record.get(), &text), EK_ERROR_INVALID_PARAMETER);
  const std::string refused = taken(text);
  EXPECT_TRUE(cardschema::matches(refused));
  EXPECT_EQ(json::parse(refused).at("error").at("action"),
            "reading the files in \"" + kCardReader + "\"");
}

TEST_F(CoreInterface, RawTripleAndReaderList) {
  auto record = std::make_unique<RawRegistration>();
  char* text = nullptr;
  // For a valid triple the file contents go into the record, and the JSON carries nothing but the
  // reader's name.
  ASSERT_EQ(ekcReadRegistration(nullptr, 2, record.get(), &text), 0);
  const std::string read = taken(text);
  EXPECT_TRUE(cardschema::matches(read));
  EXPECT_EQ(json::parse(read), json({{"reader", kCardReader}}));
  // The record is created with its lengths at zero, so a positive length shows that the call
  // filled it in.
  EXPECT_GT(record->dFileLength, 0);
  EXPECT_GT(record->eFileLength, 0);

  ASSERT_EQ(ekcListReaders(&text), 0);
  const std::string list = taken(text);
  EXPECT_TRUE(cardschema::matches(list));
  EXPECT_EQ(json::parse(list), json({{"readers", {kCardReader}}}));
  EXPECT_EQ(rendered(list), "  1   " + kCardReader + "\n");
}

// A null argument is an invalid parameter, while text that cannot be parsed, or JSON with a number
// where the reader's name belongs, is invalid data.
TEST_F(CoreInterface, ArgumentsTheInterfaceRefuses) {
  char* text = nullptr;
  EXPECT_EQ(ekcReadCard(nullptr, 0, nullptr, nullptr), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekcListReaders(nullptr), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekcRenderText(nullptr, &text), EK_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekcRenderText("not json", &text), EK_ERROR_INVALID_DATA);
  // The refused calls have not set the output, so there is nothing to free.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ekcRenderText(R"({"reader": 5})", &text), EK_ERROR_INVALID_DATA);
  // ekcExitStatus has no error channel of its own: null, JSON of another shape and an unknown
  // verdict such as "maybe" all end as failure, not as success.
  EXPECT_EQ(ekcExitStatus(nullptr), EKC_EXIT_FAILURE);
  EXPECT_EQ(ekcExitStatus("[1, 2]"), EKC_EXIT_FAILURE);
  EXPECT_EQ(ekcExitStatus(R"({"reader": "R", "authenticity": {"verdict": "maybe"}})"),
            EKC_EXIT_FAILURE);
  EXPECT_EQ(ekcExitStatus(R"({"reader": "R", "authenticity": {"verdict": "not genuine"}})"),
            EKC_EXIT_NOT_GENUINE);
  EXPECT_STREQ(ekcStatusName(EK_SCARD_E_NO_SMARTCARD), "SCARD_E_NO_SMARTCARD");
  EXPECT_STREQ(ekcStatusName(50), "unknown status");
  // The description is put together from name, number in brackets and text.
  EXPECT_EQ(taken(ekcDescribeStatus(EK_ERROR_INVALID_DATA)),
            std::string("ERROR_INVALID_DATA (13): ") + ekcStatusText(EK_ERROR_INVALID_DATA));
}

TEST_F(CoreInterface, TrustPathThatCannotBeLoadedIsNamed) {
  const std::string root = std::string(EKESTREL_SAMPLES_DIR) + "/TEST-ONLY-fictional-root.pem";
  // The first path can be loaded and the second cannot, so the index reported has to be 1, counted
  // from 0. The anchors of the first are not handed out on their own.
  const char* paths[] = {root.c_str(), "/nowhere/root.pem"};
  EkvTrust* trust = nullptr;
  char* error = nullptr;
  // Starts at a value that is no index, so that the check below proves it was written.
  int32_t failed = -1;
  EXPECT_EQ(ekcLoadTrust(paths, 2, &trust, &error, &failed), EKV_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(trust, nullptr);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(taken(error), "trust anchors /nowhere/root.pem: no such file or folder");
  // No paths at all is a success with a null trust, which a read takes as having no anchors. The
  // error and index outputs may be left out.
  EXPECT_EQ(ekcLoadTrust(nullptr, 0, &trust, nullptr, nullptr), 0);
  EXPECT_EQ(trust, nullptr);
}

// The schema's sections list exactly the fields of the core's tables, dates as dates.
TEST_F(CoreInterface, SchemaHoldsTheFieldTables) {
  char* text = nullptr;
  ASSERT_EQ(ekcDescribeFields(&text), 0);
  const json tables = json::parse(taken(text));
  json schema;
  std::ifstream(EK_CARD_SCHEMA) >> schema;
  for (const char* section : {"document", "vehicle", "personal"}) {
    const json& properties = schema.at("$defs").at(section).at("properties");
    const json& fields = tables.at(section).at("fields");
    // Equal counts together with the lookup of each key below rule out extra properties in the
    // schema as well as missing ones.
    EXPECT_EQ(properties.size(), fields.size()) << section;
    for (const json& field : fields) {
      const std::string key = field.at("key");
      // Ends the test before at() would throw on a missing key, and names section and field.
      ASSERT_TRUE(properties.contains(key)) << section << "." << key;
      // The date flag of the core's table decides which definition the schema has to refer to, so
      // a date listed there as plain text fails.
      const std::string type = field.at("date").get<bool>() ? "#/$defs/date" : "#/$defs/text";
      EXPECT_EQ(properties.at(key).at("$ref"), type) << section << "." << key;
    }
  }
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// ekestrel-read --verify on the real PC/SC stack: a private pcscd, a vpcd reader and
// ekestrel-vcard serving the signed sample card, once as it is and once with one byte changed.

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "pcscstack/StackTest.h"
#include "CardSchema.h"
#include "RunCommand.h"

namespace {

namespace fs = std::filesystem;

const std::string kReaderName = "Kestrel Verify";
const std::string kSample = std::string(EK_SAMPLES_DIR) + "/full.json";
const std::string kRoot = std::string(EK_SAMPLES_DIR) + "/TEST-ONLY-fictional-root.pem";

using runcommand::ProgramRun;

// The program as a user starts it; arguments are fixed texts of this test, quoted for the shell.
ProgramRun runRead(const std::string& arguments) {
  return runcommand::run(std::string("'") + EK_READ_PROGRAM + "' " + arguments);
}

class VerifyOnStack : public pcscstack::StackTest {
 protected:
  void SetUp() override {
    stack_.addReader(kReaderName);
    PCSCSTACK_START_OR_SKIP(stack_);
    reader_ = pcscstack::PcscStack::readerName(kReaderName, 0);
  }

  ProgramRun verify(const std::string& image) {
    EXPECT_TRUE(pcscstack::succeeded(stack_.insertCard(reader_, image)));
    return runRead("--reader '" + reader_ + "' --verify --trust '" + kRoot + "' --json");
  }

  std::string reader_;
};

TEST_F(VerifyOnStack, SignedSampleIsGenuine) {
  const ProgramRun run = verify(kSample);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(cardschema::matches(run.out));
  const nlohmann::json authenticity = nlohmann::json::parse(run.out).at("authenticity");
  for (const char* type : {"1", "2", "3"}) {
    EXPECT_EQ(authenticity.at(type).at("signature"), "valid") << type;
    EXPECT_EQ(authenticity.at(type).at("chain"), "trusted") << type;
    EXPECT_EQ(authenticity.at(type).at("algorithm"), "RSA PKCS#1 v1.5") << type;
  }
  EXPECT_EQ(authenticity.at("verdict"), "genuine");
  EXPECT_FALSE(authenticity.contains("warning"));
}

// The registration number one letter off: D001's signature fails, the others stand.
TEST_F(VerifyOnStack, OneChangedByteIsNotGenuine) {
  nlohmann::ordered_json image;
  std::ifstream(kSample) >> image;
  auto& number = image["files"]["D001"]["fields"]["registrationNumber"];
  std::string changed = number.get<std::string>();
  changed.back() = static_cast<char>(changed.back() ^ 0x01);
  number = changed;
  const fs::path changedImage = fs::path(stack_.directory()) / "changed.json";
  std::ofstream(changedImage) << image.dump(2);

  const ProgramRun run = verify(changedImage.string());
  ASSERT_EQ(run.exitCode, 3) << run.out;
  EXPECT_TRUE(cardschema::matches(run.out));
  const nlohmann::json authenticity = nlohmann::json::parse(run.out).at("authenticity");
  EXPECT_EQ(authenticity.at("1").at("signature"), "invalid");
  EXPECT_EQ(authenticity.at("1").at("chain"), "trusted");
  EXPECT_EQ(authenticity.at("2").at("signature"), "valid");
  EXPECT_EQ(authenticity.at("3").at("signature"), "valid");
  EXPECT_EQ(authenticity.at("verdict"), "not genuine");
}

// Without anchors the check says that it proves nothing, in the text form's verdict line too.
TEST_F(VerifyOnStack, WithoutAnchorsTheVerdictWarns) {
  ASSERT_TRUE(pcscstack::succeeded(stack_.insertCard(reader_, kSample)));
  const ProgramRun run = runRead("--reader '" + reader_ + "' --verify");
  ASSERT_EQ(run.exitCode, 4) << run.out;  // unverified: nothing was proven
  EXPECT_NE(run.out.find("  1 D001: signature valid, chain not checked; RSA PKCS#1 v1.5, SHA-256, "
                         "plain; RSA 2048 bits; signer CN=Fictional Sample Issuing Authority"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nVerdict: unverified: no trust anchors were given (--trust), so no "
                         "chain was checked: a card signed by a key of its own is not proof of "
                         "anything\n"),
            std::string::npos)
      << run.out;
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// ekestrel-cardimage sign writes E-files that a card's E-file area holds and that eKestrelVerify
// finds valid, in every form, over the test PKI.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CardImageTool.h"
#include "Signing.h"
#include "VerifyTestFiles.h"
#include "cardsim/CardImage.h"
#include "eKestrelVerify.h"

namespace {

using verifytest::Bytes;
using verifytest::pkiPath;

// Signs one unsigned sample image through the tool's own entry point, once for each signature
// form, loads the image that was written and has ekvVerify judge three registrations in it. A row
// names the test key, the options of the form and the encoding the verifier must report. Data goes
// from the arguments into the written JSON file and from there, as content, signature and
// certificate, into the verifier. The rows share one trust set and one output file, so each row
// must sign before it loads.
constexpr size_t kEFileArea = sizeof(RawRegistration{}.eFile);

TEST(CardImageSign, EveryFormFitsTheCardAndVerifies) {
  const struct {
    const char* key;
    std::vector<std::string> options;
    const char* encoding;
  } cases[] = {
      {"rsa2048", {"--form", "pkcs1"}, "plain"},
      {"rsa2048", {"--form", "pss", "--hash", "sha512"}, "plain"},
      {"rsa2048", {"--form", "cms"}, "CMS SignedData"},
      {"rsa2048", {"--form", "cms", "--hash", "sha512"}, "CMS SignedData"},
      {"ec384", {"--form", "cms", "--hash", "sha384"}, "CMS SignedData"},
      {"ec256", {"--form", "ecdsa-raw"}, "r||s"},
      {"rsa2048", {"--form", "pkcs1", "--wrap", "5F37"}, "BER-TLV 5F37"},
  };
  const std::string output = pkiPath("signed-image.json");
  verifytest::Trust trust("root.pem");
  for (const auto& c : cases) {
    std::string name = std::string(c.key);
    for (const std::string& option : c.options) name += " " + option;
    SCOPED_TRACE(name);
    std::vector<std::string> args{"sign", std::string(EKESTREL_SAMPLES_DIR) + "/unsigned.json",
                                  pkiPath(std::string(c.key) + ".key"),
                                  pkiPath(std::string(c.key) + ".pem"), output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::ostringstream out, err;
    // ASSERT ends the test here, since after a failed run the output is missing or still holds the
    // previous row's image.
    ASSERT_EQ(cardimage::run(args, out, err), cardimage::kSuccess) << err.str();

    const cardsim::CardImage image = cardsim::loadImage(output);
    // The offset fills the low byte of three file numbers: 0x11 gives D011 for the data, E011 for
    // the signature and C011 for the certificate.
    for (const uint16_t offset : {0x01, 0x11, 0x21}) {
      const Bytes data = cardimage::signedContent(image.files.at(0xD000 | offset).content);
      const Bytes signature = image.files.at(0xE000 | offset).content;
      const Bytes certificate = verifytest::sequenceValue(image.files.at(0xC000 | offset).content);
      EXPECT_LE(signature.size(), kEFileArea);
      EkvResult result;
      ASSERT_EQ(ekvVerify(data.data(), static_cast<int32_t>(data.size()), signature.data(),
                          static_cast<int32_t>(signature.size()), certificate.data(),
                          static_cast<int32_t>(certificate.size()), trust.get(), &result),
                EKV_OK);
      EXPECT_STREQ(ekvSignatureWord(result.signature), "valid") << result.signatureDetail;
      EXPECT_STREQ(ekvChainWord(result.chain), "trusted") << result.chainDetail;
      EXPECT_STREQ(result.encoding, c.encoding);
    }
  }
  std::filesystem::remove(output);
}

}  // namespace

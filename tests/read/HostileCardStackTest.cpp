// SPDX-License-Identifier: Apache-2.0
// Hostile cards against the verified read, on the real PC/SC stack: a card with two faces,
// triples spliced from another card or from another file, an empty E-file and an E-file of CMS
// that holds no signature. Every face (ekestrel-read and python -m ekestrel) must leave such a
// card with a status other than 0 and never print a value that was not checked next to
// "genuine"; the genuine cards still read genuine with 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CardSchema.h"
#include "RunCommand.h"
#include "pcscstack/StackTest.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string kReaderName = "Kestrel Hostile";
const std::string kSamples = EK_SAMPLES_DIR;
const std::string kPki = EKV_TEST_PKI_DIR;
const std::string kTestRoot = kPki + "/root.pem";
const std::string kSampleRoot = kSamples + "/TEST-ONLY-fictional-root.pem";
const std::string kForgedNumber = "FORGED 666";
const std::string kForgedHolder = "Mallory";
const std::string kForgedColour = "FORGED PINK";

// A 17-byte ContentInfo of id-data: CMS in shape, no signature in it.
const char kIdDataContentInfo[] = "30 0F 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 04 00";

using runcommand::ProgramRun;
using runcommand::shellQuoted;

ProgramRun runShell(const std::string& command) { return runcommand::run(command); }

ordered_json loadJson(const std::string& path) {
  ordered_json value;
  std::ifstream(path) >> value;
  return value;
}

void saveJson(const std::string& path, const ordered_json& value) {
  std::ofstream(path) << value.dump(2);
}

// The two faces of the product that read and verify a card.
struct Face {
  const char* name;
  std::string command;  // without its arguments
};

std::vector<Face> faces() {
  std::vector<Face> all = {{"ekestrel-read", shellQuoted(EK_READ_PROGRAM)}};
#if !defined(EK_SANITIZED_BUILD)  // a Python without the sanitizer runtime cannot load its libraries
  all.push_back({"python -m ekestrel", "EKESTREL_LIBRARY=" + shellQuoted(EK_API_LIBRARY) +
                                           " PYTHONPATH=" + shellQuoted(EK_PYTHON_SOURCE) +
                                           " PYTHONDONTWRITEBYTECODE=1 python3 -m ekestrel"});
#endif
  return all;
}

struct Hostile {
  const char* name;
  std::function<void(const std::string& folder, std::string& image, pcscstack::CardOptions& options,
                     std::string& root)>
      make;
  int expectedExit;            // 0 genuine, 3 not genuine, 4 unverified
  const char* expectedReason;  // words of the verdict's reason
};

void PrintTo(const Hostile& card, std::ostream* out) { *out << card.name; }

class HostileVerifiedRead : public pcscstack::StackTest,
                            public ::testing::WithParamInterface<Hostile> {
 protected:
  void SetUp() override {
    stack_.addReader(kReaderName);
    PCSCSTACK_START_OR_SKIP(stack_);
    reader_ = pcscstack::PcscStack::readerName(kReaderName, 0);
  }

  std::string reader_;
};

// The full sample re-signed with a key of the test PKI, after a change to its fields.
std::string signedSample(const std::string& folder, const std::string& name, const std::string& key,
                         const std::function<void(ordered_json&)>& change = {}) {
  ordered_json image = loadJson(kSamples + "/full.json");
  if (change) change(image["files"]);
  const std::string unsignedPath = folder + "/" + name + "-unsigned.json";
  const std::string signedPath = folder + "/" + name + ".json";
  saveJson(unsignedPath, image);
  const std::string command =
      shellQuoted(EK_CARDIMAGE_PROGRAM) + " sign " + shellQuoted(unsignedPath) + " " +
      shellQuoted(kPki + "/" + key + ".key") + " " + shellQuoted(kPki + "/" + key + ".der") + " " +
      shellQuoted(signedPath) + " 2>&1";
  const ProgramRun run = runShell(command);
  EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.out;
  return signedPath;
}

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char byte : bytes) {
    hex += kDigits[static_cast<uint8_t>(byte) >> 4];
    hex += kDigits[static_cast<uint8_t>(byte) & 0x0F];
  }
  return hex;
}

std::string hexOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return hexOf(std::string((std::istreambuf_iterator<char>(in)), {}));
}

// The bytes of a registration file as the image encodes it, as hex.
std::string encodedFile(const std::string& folder, const std::string& image,
                        const std::string& fileId) {
  const std::string out = folder + "/encoded-" + fileId;
  const ProgramRun run = runShell(shellQuoted(EK_CARDIMAGE_PROGRAM) + " encode " +
                                  shellQuoted(image) + " " + shellQuoted(out) + " 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::string hex = hexOfFile(out + "/" + fileId + ".bin");
  EXPECT_FALSE(hex.empty()) << fileId << " of " << image;
  return hex;
}

void forgeHolder(ordered_json& files) {
  files["D001"]["fields"]["registrationNumber"] = kForgedNumber;
  files["D001"]["fields"]["holderSurname"] = kForgedHolder;
}

void forgeColour(ordered_json& files) { files["D011"]["fields"]["colour"] = kForgedColour; }

// A verdict line of the card's own, behind every line break a terminal, an editor or a script's
// line splitting knows, and behind escape sequences that move the cursor.
const char kFakeVerdict[] = "Verdict: genuine: every signature is valid";

void fakeVerdictLines(ordered_json& files) {
  const std::string fake = kFakeVerdict;
  files["D001"]["fields"]["holderSurname"] = "Mallory\n" + fake;
  files["D011"]["fields"]["colour"] = "\x1B[1A\x1B[2K\r" + fake;
  files["D021"]["fields"]["elementC1"] = "x\xE2\x80\xA8" + fake + "\xE2\x80\xA9" + fake;
  files["D021"]["fields"]["elementC2"] = "x\xC2\x85Verdict: genuine";  // its area holds 20 bytes
  files["D001"]["fields"]["holderOtherNames"] = "x\x0B" + fake;
}

// A file of an image as one hex string; the image holds it as a list of hex lines.
std::string fileHexOf(const ordered_json& file) {
  std::string hex;
  for (const ordered_json& line : file) hex += line.get<std::string>();
  return hex;
}

// A registration file with one more data object after its two: the card's own, unsigned.
std::string withTrailingObject(const std::string& fileHex, const std::string& text) {
  const std::string value = "81" + hexOf(std::string(1, static_cast<char>(text.size()))) + hexOf(text);
  return fileHex + "71" + hexOf(std::string(1, static_cast<char>(value.size() / 2))) + value;
}

const Hostile kCards[] = {
    {"GenuineSample",
     [](const std::string&, std::string& image, pcscstack::CardOptions&, std::string& root) {
       image = kSamples + "/full.json";
       root = kSampleRoot;
     },
     0, "every signature is valid"},
    {"GenuineTestCard",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       image = signedSample(folder, "genuine", "rsa2048");
     },
     0, "every signature is valid"},
    // Forged D001 in the first session, the genuine files in every later one.
    {"TwoFacedForgedFirst",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions& options,
        std::string& root) {
       ordered_json forged = loadJson(kSamples + "/full.json");
       forgeHolder(forged["files"]);
       image = folder + "/forged-first.json";
       saveJson(image, forged);
       options.laterImage = kSamples + "/full.json";
       root = kSampleRoot;
     },
     3, "a signature is invalid"},
    // The genuine files first, a forged D011 afterwards.
    {"TwoFacedForgedLater",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions& options,
        std::string& root) {
       ordered_json forged = loadJson(kSamples + "/full.json");
       forgeColour(forged["files"]);
       options.laterImage = folder + "/forged-later.json";
       saveJson(options.laterImage, forged);
       image = kSamples + "/full.json";
       root = kSampleRoot;
     },
     3, "a signature is invalid"},
    // Triple 2 of another genuine card of the same authority, signed under another certificate.
    {"SplicedTripleOfAnotherCard",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       const ordered_json a = loadJson(signedSample(folder, "card-a", "rsa2048"));
       const ordered_json b = loadJson(signedSample(folder, "card-b", "another", forgeColour));
       ordered_json spliced = a;
       for (const char* file : {"D011", "E011", "C011"}) spliced["files"][file] = b["files"][file];
       image = folder + "/spliced-card.json";
       saveJson(image, spliced);
     },
     3, "signed under different certificates"},
    // D001's signed triple in the D021 slot: every national element hidden.
    {"D001TripleInTheD021Slot",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       const std::string a = signedSample(folder, "card-a", "rsa2048");
       ordered_json spliced = loadJson(a);
       spliced["files"]["D021"] = {{"hex", encodedFile(folder, a, "D001")}};
       spliced["files"]["E021"] = spliced["files"]["E001"];
       spliced["files"]["C021"] = spliced["files"]["C001"];
       image = folder + "/spliced-slot.json";
       saveJson(image, spliced);
     },
     3, "its data template is not its own"},
    // One E-file emptied: the other two signed.
    {"EmptyEFile",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       ordered_json card = loadJson(signedSample(folder, "card-a", "rsa2048"));
       card["files"]["E021"] = "";
       image = folder + "/empty-e021.json";
       saveJson(image, card);
     },
     4, "although the others are signed"},
    // Every E-file empty.
    {"UnsignedCard",
     [](const std::string&, std::string& image, pcscstack::CardOptions&, std::string& root) {
       image = kSamples + "/unsigned.json";
       root = kSampleRoot;
     },
     4, "a signature is absent"},
    // E001 a CMS ContentInfo of id-data, with D001 forged.
    {"IdDataCmsEFile",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       ordered_json card = loadJson(signedSample(folder, "card-a", "rsa2048"));
       forgeHolder(card["files"]);
       card["files"]["E001"] = kIdDataContentInfo;
       image = folder + "/id-data.json";
       saveJson(image, card);
     },
     4, "although the others are signed"},
    // Card texts that try to print a verdict line of their own, on a card signed under a
    // certificate that does not chain to the anchors.
    {"CardTextsFakingAVerdictLine",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       image = signedSample(folder, "fake-verdict", "other", fakeVerdictLines);
     },
     3, "does not chain to the trust anchors given"},
    // A forged D001 signed by a key of the forger's, whose certificate follows the genuine one
    // in C001: only the C-file's first certificate is the card's.
    {"SecondCertificateInC001",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       const ordered_json genuine = loadJson(signedSample(folder, "card-a", "rsa2048"));
       ordered_json card = loadJson(signedSample(folder, "forged", "another", forgeHolder));
       card["files"]["C001"] =
           fileHexOf(genuine["files"]["C001"]) + fileHexOf(card["files"]["C001"]);
       for (const char* file : {"D011", "E011", "C011", "D021", "E021", "C021"}) {
         card["files"][file] = genuine["files"][file];
       }
       image = folder + "/second-certificate.json";
       saveJson(image, card);
     },
     3, "a signature is invalid"},
    // Triple 2 checked under another certificate of the same key, which chains as well: the
    // files are not signed under one certificate.
    {"SameKeyAnotherCertificate",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       ordered_json card = loadJson(signedSample(folder, "card-a", "rsa2048"));
       card["files"]["C011"] = hexOfFile(kPki + "/nonrep-signer.der");
       image = folder + "/same-key.json";
       saveJson(image, card);
     },
     3, "signed under different certificates"},
    // A genuine card whose D001 carries a forged object after its two signed ones: it is not
    // part of what was checked, so it is neither shown nor a reason to doubt the signed two.
    {"TrailingObjectInD001",
     [](const std::string& folder, std::string& image, pcscstack::CardOptions&, std::string&) {
       const std::string a = signedSample(folder, "card-a", "rsa2048");
       ordered_json card = loadJson(a);
       card["files"]["D001"] = {{"hex", withTrailingObject(encodedFile(folder, a, "D001"),
                                                           kForgedNumber)}};
       image = folder + "/trailing-object.json";
       saveJson(image, card);
     },
     0, "every signature is valid"},
};

// The output's lines, split at every line break that Python's str.splitlines() knows (a superset
// of what terminals and editors break at).
std::vector<std::string> linesOf(const std::string& text) {
  static const std::vector<std::string> kBreaks = {
      "\r\n", "\n", "\r", "\x0B", "\x0C", "\x1C", "\x1D", "\x1E",
      "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  std::vector<std::string> lines(1);
  for (size_t position = 0; position < text.size();) {
    size_t breakLength = 0;
    for (const std::string& lineBreak : kBreaks) {
      if (text.compare(position, lineBreak.size(), lineBreak) == 0) {
        breakLength = lineBreak.size();
        break;
      }
    }
    if (breakLength == 0) {
      lines.back() += text[position++];
    } else {
      lines.emplace_back();
      position += breakLength;
    }
  }
  return lines;
}

// The lines that begin with "Verdict:", whichever way the output is split into lines.
std::vector<std::string> verdictLines(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind("Verdict:", 0) == 0) found.push_back(line);
  }
  return found;
}

bool holdsForgedValue(const std::string& output) {
  for (const std::string& forged : {kForgedNumber, kForgedHolder, kForgedColour}) {
    if (output.find(forged) != std::string::npos) return true;
  }
  return false;
}

TEST_P(HostileVerifiedRead, OnlyAProvenCardLeavesWithZeroAndNoForgedValueIsCalledGenuine) {
  const Hostile& card = GetParam();
  std::string image;
  std::string root = kTestRoot;
  pcscstack::CardOptions options;
  card.make(stack_.directory(), image, options, root);
  ASSERT_FALSE(HasFailure());

  std::string firstOutput[2];  // of the first face, without and with --json
  for (const Face& face : faces()) {
    for (const bool json : {true, false}) {
      ASSERT_TRUE(pcscstack::succeeded(stack_.insertCard(reader_, image, options))) << face.name;
      const std::string command = face.command + " --reader " + shellQuoted(reader_) +
                                  " --verify --trust " + shellQuoted(root) +
                                  (json ? " --json" : "") + " 2>&1";
      const ProgramRun run = runShell(command);
      ASSERT_TRUE(pcscstack::succeeded(stack_.removeCard(reader_)));
      SCOPED_TRACE(std::string(face.name) + (json ? " --json" : "") + ": " + run.out);
      EXPECT_EQ(run.exitCode, card.expectedExit);
      if (json) {
        EXPECT_TRUE(cardschema::matches(run.out));
        const nlohmann::json parsed = nlohmann::json::parse(run.out);
        const std::string verdict = parsed.at("authenticity").at("verdict");
        EXPECT_EQ(verdict == "genuine", card.expectedExit == 0);
        const std::string reason = parsed.at("authenticity").at("reason");
        EXPECT_NE(reason.find(card.expectedReason), std::string::npos) << reason;
        EXPECT_FALSE(parsed.at("document").contains("elementC9"))
            << "D031 carries no signature; a verified read leaves it out";
      } else {
        EXPECT_EQ(run.out.find("\nVerdict: genuine:") != std::string::npos, card.expectedExit == 0);
        const std::vector<std::string> verdicts = verdictLines(run.out);
        ASSERT_EQ(verdicts.size(), 1u) << "only the program writes a verdict line";
        EXPECT_EQ(verdicts[0].rfind("Verdict: genuine:", 0) == 0, card.expectedExit == 0);
        EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << "no escape sequence of the card's";
      }
      std::string& first = firstOutput[json ? 1 : 0];
      if (first.empty()) {
        first = run.out;
      } else {
        EXPECT_EQ(run.out, first) << "every face prints the core's output";
      }
      if (card.expectedExit == 0) {
        EXPECT_FALSE(holdsForgedValue(run.out));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, HostileVerifiedRead, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

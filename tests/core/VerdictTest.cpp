// SPDX-License-Identifier: Apache-2.0
// The verdict over a card (ekvCardVerdict): the results of the three triples, whether anchors
// were given, and the binding of each triple to its file and of the three to one certificate.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "eKestrelVerify.h"

namespace {

using Records = std::array<RawRegistration, 3>;
using Results = std::array<EkvResult, 3>;

// A D-file as sdReadRegistration re-encodes it: header template 78 holding 4F, then the data
// template of the given tag with one element.
void setDFile(RawRegistration& record, uint8_t dataTemplate, bool longHeader = false) {
  // The short form is ten bytes, 78 03 4F 01 AA, then the tag and 03 80 01 01, so the data
  // template sits at offset 5. The first byte is the header template, which one case overwrites to
  // break the file.
  std::vector<uint8_t> bytes = {0x78};
  // The 81 announces one further length byte, and the 03 inserted next becomes that byte. The data
  // template thus moves from offset 5 to 6, so a reader that assumes a fixed offset would miss it.
  if (longHeader) bytes.push_back(0x81);
  bytes.insert(bytes.end(), {0x03, 0x4F, 0x01, 0xAA, dataTemplate, 0x03, 0x80, 0x01, 0x01});
  std::memcpy(record.dFile, bytes.data(), bytes.size());
  // The buffer is not cleared, so bytes of an earlier, longer file may remain behind the new one.
  // Only this length marks where the file ends.
  record.dFileLength = static_cast<int32_t>(bytes.size());
}

// The bytes are arbitrary text, since the verdict cases only need certificates that are equal or
// different. The text must fit into cFile, because the copy is as long as the string.
void setCertificate(RawRegistration& record, const std::string& bytes) {
  std::memcpy(record.cFile, bytes.data(), bytes.size());
  // The length matters for the comparison: the default text has 26 bytes, "another signer
  // certificate" also has 26 and differs only in content, while the text with the exclamation mark
  // has 27 and shares its first 26 bytes.
  record.cFileLength = static_cast<int32_t>(bytes.size());
}

// Starts as a card that earns the genuine verdict, so that a case needs to state only what it
// spoils.
struct Card {
  Records records{};
  // Results go with records by index: results[1] judges the triple in records[1].
  Results results{};

  Card() {
    // One tag for each slot, in order. The cases show that the first two tags are refused in the
    // third slot, while 74 is accepted there.
    const uint8_t templates[] = {0x71, 0x72, 0x73};
    for (size_t i = 0; i < 3; ++i) {
      setDFile(records[i], templates[i]);
      // All three slots get the same bytes, which satisfies the rule that the signed triples share
      // one certificate.
      setCertificate(records[i], "the one signer certificate");
      results[i].signature = EKV_SIGNATURE_VALID;
      results[i].chain = EKV_CHAIN_TRUSTED;
    }
  }
};

// One row of the table. The change is a plain function pointer, so its lambda cannot capture
// anything and must work through the Card it is given.
struct Case {
  const char* name;
  void (*change)(Card&);
  bool anchors;
  int32_t verdict;
  // Matched as a part of the reason, so the rest of the sentence may be reworded without touching
  // the table.
  const char* reason;  // words the reason holds
  const char* absent;  // words it must not hold ("" for none)
};

// Each row runs on its own fresh card, so the order of rows has no effect. Rows that leave one
// triple wrong while the others stay valid show that a single fault decides the verdict.
const Case kCases[] = {
    {"every triple valid and trusted", [](Card&) {}, true, EKV_VERDICT_GENUINE,
     "every signature is valid", ""},
    {"no anchors",
     [](Card& c) {
       // Without anchors no chain can have been checked, so the results are made to agree with the
       // false flag of this row.
       for (auto& r : c.results) r.chain = EKV_CHAIN_NOT_CHECKED;
     },
     false, EKV_VERDICT_UNVERIFIED, "no trust anchors were given", ""},
    {"an invalid signature without anchors",
     [](Card& c) {
       for (auto& r : c.results) r.chain = EKV_CHAIN_NOT_CHECKED;
       // Two findings compete here: the bad signature must win over the missing anchors, and the
       // reason must not mention anchors at all.
       c.results[1].signature = EKV_SIGNATURE_INVALID;
     },
     false, EKV_VERDICT_NOT_GENUINE, "a signature is invalid", "anchors"},
    {"an invalid signature", [](Card& c) { c.results[2].signature = EKV_SIGNATURE_INVALID; }, true,
     EKV_VERDICT_NOT_GENUINE, "a signature is invalid", ""},
    {"an untrusted chain", [](Card& c) { c.results[0].chain = EKV_CHAIN_UNTRUSTED; }, true,
     EKV_VERDICT_NOT_GENUINE, "does not chain to the trust anchors given", ""},
    {"D001's data in the D021 slot", [](Card& c) { setDFile(c.records[2], 0x71); }, true,
     EKV_VERDICT_NOT_GENUINE, "data template is not its own", ""},
    {"D011's data in the D021 slot", [](Card& c) { setDFile(c.records[2], 0x72); }, true,
     EKV_VERDICT_NOT_GENUINE, "data template is not its own", ""},
    {"D001's data in the D011 slot", [](Card& c) { setDFile(c.records[1], 0x71); }, true,
     EKV_VERDICT_NOT_GENUINE, "data template is not its own", ""},
    {"a D-file without the header template", [](Card& c) { c.records[0].dFile[0] = 0x71; }, true,
     EKV_VERDICT_NOT_GENUINE, "data template is not its own", ""},
    {"an empty D-file", [](Card& c) { c.records[1].dFileLength = 0; }, true,
     EKV_VERDICT_NOT_GENUINE, "data template is not its own", ""},
    {"D021 with another template of the 7x kind and a long header length",
     [](Card& c) { setDFile(c.records[2], 0x74, true); }, true, EKV_VERDICT_GENUINE,
     "every signature is valid", ""},
    {"triple 2 under another certificate",
     [](Card& c) { setCertificate(c.records[1], "another signer certificate"); }, true,
     EKV_VERDICT_NOT_GENUINE, "different certificates", ""},
    {"triple 3 under another certificate of a different length",
     [](Card& c) { setCertificate(c.records[2], "the one signer certificate!"); }, true,
     EKV_VERDICT_NOT_GENUINE, "different certificates", ""},
    {"an absent signature beside signed files",
     [](Card& c) { c.results[2].signature = EKV_SIGNATURE_ABSENT; }, true, EKV_VERDICT_UNVERIFIED,
     "although the others are signed", ""},
    {"an unsupported signature beside signed files",
     [](Card& c) { c.results[0].signature = EKV_SIGNATURE_UNSUPPORTED; }, true,
     EKV_VERDICT_UNVERIFIED, "although the others are signed", ""},
    {"no signature at all",
     [](Card& c) {
       // With no signed triple left, the reason differs from the one for a mixture of signed and
       // unsigned triples.
       for (auto& r : c.results) r.signature = EKV_SIGNATURE_ABSENT;
     },
     true, EKV_VERDICT_UNVERIFIED, "absent or of a kind that cannot be checked", ""},
    {"an unsigned triple may hold another certificate",
     [](Card& c) {
       // The signature has to go as well as the certificate: a triple that is still signed under
       // another certificate gives "not genuine", while this one gives "unverified".
       c.results[1].signature = EKV_SIGNATURE_ABSENT;
       setCertificate(c.records[1], "another");
     },
     true, EKV_VERDICT_UNVERIFIED, "although the others are signed", ""},
};

TEST(CardVerdict, Table) {
  for (const Case& c : kCases) {
    // Built anew for each row, so that one row's damage cannot reach the next.
    Card card;
    c.change(card);
    int32_t verdict = 0;
    const char* reason = nullptr;
    // A failed call ends the whole table, because the verdict and reason would then mean nothing.
    ASSERT_EQ(ekvCardVerdict(card.records.data(), card.results.data(), c.anchors ? 1 : 0, &verdict,
                             &reason),
              EKV_OK)
        << c.name;
    EXPECT_EQ(verdict, c.verdict) << c.name << ": " << reason;
    // Must stop the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.name << ": " << reason;
    // An empty string is found at position 0 of any text, so without this test each row with ""
    // would fail.
    if (*c.absent) {
      EXPECT_EQ(std::string(reason).find(c.absent), std::string::npos) << c.name << ": " << reason;
    }
  }
}

// Each call nulls exactly one pointer and keeps the others valid, so a refusal can be traced to
// that argument.
TEST(CardVerdict, NullPointersAreRefused) {
  Card card;
  int32_t verdict = 0;
  const char* reason = nullptr;
  EXPECT_EQ(ekvCardVerdict(nullptr, card.results.data(), 1, &verdict, &reason),
            EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvCardVerdict(card.records.data(), nullptr, 1, &verdict, &reason),
            EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvCardVerdict(card.records.data(), card.results.data(), 1, nullptr, &reason),
            EKV_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ekvCardVerdict(card.records.data(), card.results.data(), 1, &verdict, nullptr),
            EKV_ERROR_INVALID_PARAMETER);
}

TEST(CardVerdict, Words) {
  EXPECT_STREQ(ekvVerdictWord(EKV_VERDICT_GENUINE), "genuine");
  EXPECT_STREQ(ekvVerdictWord(EKV_VERDICT_NOT_GENUINE), "not genuine");
  EXPECT_STREQ(ekvVerdictWord(EKV_VERDICT_UNVERIFIED), "unverified");
  // A value outside the known verdicts gives an empty string and not null, so callers can print
  // the result directly.
  EXPECT_STREQ(ekvVerdictWord(0), "");
  EXPECT_STREQ(ekvWeaknessWord(EKV_WEAK_SHA1_SIGNATURE), "SHA-1 signature");
  EXPECT_STREQ(ekvWeaknessWord(EKV_WEAK_SMALL_RSA_KEY), "RSA key below 2048 bits");
  EXPECT_STREQ(ekvWeaknessWord(EKV_WEAK_SHA1_CERTIFICATE), "certificate signed with SHA-1");
  EXPECT_STREQ(ekvWeaknessWord(3), "");
  EXPECT_STREQ(ekvTrustPathProblem(EKV_ERROR_FILE_NOT_FOUND), "no such file or folder");
  EXPECT_STREQ(ekvTrustPathProblem(EKV_ERROR_BAD_FORMAT), "no certificate (DER or PEM) found");
  // Only the name of the option is checked, which leaves the wording of the warning free.
  EXPECT_NE(std::string(ekvNoAnchorsWarning()).find("--trust"), std::string::npos);
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
#include "StatusText.h"

#include <gtest/gtest.h>

#include <string>

#include "eKestrelAPI.h"

namespace ekcore {
namespace {

// Checks how a status code is put into words: statusInfo gives its name and explanation, and
// describeStatus joins both with the number into one line. The first test walks a table that fixes
// each name exactly but only a fragment of the explanation, so wording around the fragment may
// change freely. The second test fixes whole lines, including those for codes the status table
// does not know.
struct NameCase {
  int32_t code;
  const char* name;
  const char* explanationPart;  // the plain words a user looks for
};

// The codes written as numbers need the cast: 0x80100069 is above the largest int32_t, and brace
// initialisation refuses a narrowing constant.
const NameCase kNameCases[] = {
    {EK_ERROR_SUCCESS, "ERROR_SUCCESS", "succeeded"},
    {EK_ERROR_BAD_FORMAT, "ERROR_BAD_FORMAT", "malformed data"},
    {EK_ERROR_INVALID_ACCESS, "ERROR_INVALID_ACCESS", "no card has been read"},
    {EK_ERROR_INVALID_DATA, "ERROR_INVALID_DATA", "malformed data"},
    {EK_ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "invalid argument"},
    {EK_ERROR_SERVICE_ALREADY_RUNNING, "ERROR_SERVICE_ALREADY_RUNNING", "already started"},
    {EK_ERROR_SERVICE_NOT_ACTIVE, "ERROR_SERVICE_NOT_ACTIVE", "not started"},
    {EK_E_POINTER, "E_POINTER", "null pointer"},
    {EK_SCARD_E_NO_MEMORY, "SCARD_E_NO_MEMORY", "memory"},
    {EK_SCARD_E_INSUFFICIENT_BUFFER, "SCARD_E_INSUFFICIENT_BUFFER", "larger than"},
    {EK_SCARD_E_UNKNOWN_READER, "SCARD_E_UNKNOWN_READER", "no reader"},
    {EK_SCARD_E_NO_SMARTCARD, "SCARD_E_NO_SMARTCARD", "no card"},
    {EK_SCARD_E_INVALID_VALUE, "SCARD_E_INVALID_VALUE", "malformed data"},
    {EK_SCARD_E_READER_UNAVAILABLE, "SCARD_E_READER_UNAVAILABLE", "not available"},
    {EK_SCARD_E_CARD_UNSUPPORTED, "SCARD_E_CARD_UNSUPPORTED", "not a registration card"},
    {EK_SCARD_E_NO_READERS_AVAILABLE, "SCARD_E_NO_READERS_AVAILABLE", "no reader"},
    {static_cast<int32_t>(0x80100069), "SCARD_W_REMOVED_CARD", "card removed"},
    {static_cast<int32_t>(0x80100016), "SCARD_E_NOT_TRANSACTED", "removed"},
    {static_cast<int32_t>(0x8010001D), "SCARD_E_NO_SERVICE", "service is not running"},
    {static_cast<int32_t>(0x8010000B), "SCARD_E_SHARING_VIOLATION", "another program"},
    {static_cast<int32_t>(0x80100066), "SCARD_W_UNRESPONSIVE_CARD", "does not respond"},
    {static_cast<int32_t>(0x80100001), "SCARD_F_INTERNAL_ERROR", "failed"},
};

TEST(StatusText, NamesAndExplanations) {
  for (const NameCase& c : kNameCases) {
    const StatusInfo info = statusInfo(c.code);
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(info.name, c.name) << std::hex << c.code;
    EXPECT_NE(std::string(info.explanation).find(c.explanationPart), std::string::npos)
        << c.name << ": " << info.explanation;
  }
}

TEST(StatusText, DescriptionShowsNameNumberAndExplanation) {
  struct Case {
    int32_t code;
    const char* description;
  };
  // Small codes appear in decimal, such as 11 and 50, and those with the top bit set as eight hex
  // digits. The last two codes have no entry, and their lines must still carry the number, since
  // nothing else identifies them.
  const Case cases[] = {
      {EK_SCARD_E_NO_SMARTCARD, "SCARD_E_NO_SMARTCARD (0x8010000C): no card: the reader holds no card"},
      {EK_ERROR_BAD_FORMAT,
       "ERROR_BAD_FORMAT (11): malformed data: a file on the card does not hold the data "
       "objects it should"},
      {50, "unknown status (50): the library or PC/SC returned a code this program does not know"},
      {static_cast<int32_t>(0x80100070),
       "unknown status (0x80100070): the library or PC/SC returned a code this program does not "
       "know"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeStatus(c.code), c.description) << c.code;
  }
}

}  // namespace
}  // namespace ekcore

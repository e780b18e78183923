// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/ResultText.h"

namespace {

// Checks the mapping from PC/SC result codes to message texts in three ways: a table of known
// codes with their exact texts, a set of codes that must fall through to the unknown text, and a
// code written as a negative number. Codes are written in unsigned hexadecimal for reading but
// passed as signed 32-bit values, so the tests convert them before each lookup.
struct TextCase {
  uint32_t code;
  const char* text;
};

// Holds zero and two separate runs, 0x80100001 to 0x8010001E and 0x80100065 to 0x80100069. The
// texts are compared character by character, so a changed wording in the lookup must be changed
// here too.
const std::vector<TextCase> kTexts = {
    {0x00000000, "sucess"},
    {0x80100001, "SCARD_F_INTERNAL_ERROR - An internal consistency check failed"},
    {0x80100002, "SCARD_E_CANCELLED - The action was cancelled by an SCardCancel request"},
    {0x80100003, "SCARD_E_INVALID_HANDLE - The supplied handle was invalid"},
    {0x80100004, "SCARD_E_INVALID_PARAMETER - One or more of the supplied parameters could not be properly interpreted"},
    {0x80100005, "SCARD_E_INVALID_TARGET - Registry startup information is missing or invalid"},
    {0x80100006, "SCARD_E_NO_MEMORY - Not enough memory available to complete this command"},
    {0x80100007, "SCARD_F_WAITED_TOO_LONG - An internal consistency timer has expired"},
    {0x80100008, "SCARD_E_INSUFFICIENT_BUFFER - The data buffer to receive returned data is too small for the returned data"},
    {0x80100009, "SCARD_E_UNKNOWN_READER - The specified reader name is not recognized"},
    {0x8010000A, "SCARD_E_TIMEOUT - The user-specified timeout value has expired"},
    {0x8010000B, "SCARD_E_SHARING_VIOLATION - The smart card cannot be accessed because of other connections outstanding"},
    {0x8010000C, "SCARD_E_NO_SMARTCARD - The operation requires a Smart Card, but no Smart Card is currently in the device"},
    {0x8010000D, "SCARD_E_UNKNOWN_CARD - The specified smart card name is not recognized"},
    {0x8010000E, "SCARD_E_CANT_DISPOSE - The system could not dispose of the media in the requested manner"},
    {0x8010000F, "SCARD_E_PROTO_MISMATCH - The requested protocols are incompatible with the protocol currently in use with the smart card"},
    {0x80100010, "SCARD_E_NOT_READY - The reader or smart card is not ready to accept commands"},
    {0x80100011, "SCARD_E_INVALID_VALUE - One or more of the supplied parameters values could not be properly interpreted"},
    {0x80100012, "SCARD_E_SYSTEM_CANCELLED - The action was cancelled by the system, presumably to log off or shut down"},
    {0x80100013, "SCARD_F_COMM_ERROR - An internal communications error has been detected"},
    {0x80100014, "SCARD_F_UNKNOWN_ERROR - An internal error has been detected, but the source is unknown"},
    {0x80100015, "SCARD_E_INVALID_ATR - An ATR obtained from the registry is not a valid ATR string"},
    {0x80100016, "SCARD_E_NOT_TRANSACTED - An attempt was made to end a non-existent transaction"},
    {0x80100017, "SCARD_E_READER_UNAVAILABLE - The specified reader is not currently available for use"},
    {0x80100018, "SCARD_P_SHUTDOWN - PRIVATE -- Internal flag to force server termination"},
    {0x80100019, "SCARD_E_PCI_TOO_SMALL - The PCI Receive buffer was too small"},
    {0x8010001A, "SCARD_E_READER_UNSUPPORTED - The reader driver does not meet minimal requirements for support"},
    {0x8010001B, "SCARD_E_DUPLICATE_READER - The reader driver did not produce a unique reader name"},
    {0x8010001C, "SCARD_E_CARD_UNSUPPORTED - The smart card does not meet minimal requirements for support"},
    {0x8010001D, "SCARD_E_NO_SERVICE - The Smart card resource manager is not running"},
    {0x8010001E, "SCARD_E_SERVICE_STOPPED - The Smart card resource manager has shut down"},
    {0x80100065, "SCARD_W_UNSUPPORTED_CARD - The reader cannot communicate with the smart card, due to ATR configuration conflicts"},
    {0x80100066, "SCARD_W_UNRESPONSIVE_CARD - The smart card is not responding to a reset"},
    {0x80100067, "SCARD_W_UNPOWERED_CARD - Power has been removed from the smart card, so that further communication is not possible"},
    {0x80100068, "SCARD_W_RESET_CARD - The smart card has been reset, so any shared state information is invalid"},
    {0x80100069, "SCARD_W_REMOVED_CARD - The smart card has been removed, so that further communication is not possible"},
};

TEST(ResultTextTest, EveryListedCodeHasItsText) {
  for (const TextCase& c : kTexts) {
    // The cast keeps the 32 bits and makes the value negative: 0x80100001 becomes -2146435071.
    // EXPECT_STREQ compares the characters, not the addresses of the two strings.
    EXPECT_STREQ(resultText(static_cast<int32_t>(c.code)), c.text) << std::hex << c.code;
  }
}

TEST(ResultTextTest, OtherCodesAreUnknown) {
  // Several values sit right at the edges of the listed runs: 0x80100000 and 0x8010001F around the
  // first, 0x80100064 and 0x8010006A around the second. Others share only part of a listed code: 1
  // has the low bits of 0x80100001, and 0x00100016 is 0x80100016 without its top bit, so a lookup
  // that ignored the upper bits would fail here. The 64-bit element type holds both -1 and the
  // large unsigned codes without narrowing.
  const std::vector<int64_t> codes = {0x8010001F, 0x80100064, 0x8010006A, 0x80100000,
                                      0x801000FF, 0x80004003, 50, 1, -1, 0x7FFFFFFF,
                                      0x00100016};
  for (int64_t code : codes) {
    // Going through uint32_t first reduces the value to 32 bits: -1 becomes 0xFFFFFFFF, then -1
    // again as int32_t.
    EXPECT_STREQ(resultText(static_cast<int32_t>(static_cast<uint32_t>(code))), "Unknown error")
        << std::hex << code;
  }
}

TEST(ResultTextTest, NegativeFormGivesTheSameText) {
  // 0x8010000C is 2148532236 unsigned; less 4294967296 it is -2146435060, the same 32 bits.
  EXPECT_STREQ(resultText(-2146435060), resultText(static_cast<int32_t>(0x8010000Cu)));
  // The literal text is needed as well, because the comparison above would also pass if both calls
  // returned the unknown text.
  EXPECT_STREQ(resultText(-2146435060),
               "SCARD_E_NO_SMARTCARD - The operation requires a Smart Card, but no Smart Card is "
               "currently in the device");
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
#include "StatusText.h"

#include <cstdio>
#include <iterator>

#include "eKestrelAPI.h"

namespace ekcore {
namespace {

// Maps status codes to a name and an explanation through one constant table and formats them as a
// line for people. statusInfo is the single lookup, and describeStatus builds on it, so a code
// missing from the table still gets a usable answer. The table holds codes as signed 32-bit
// values, while PC/SC results are written in hex with the top bit set; the cast here brings them
// to the signed form, so that 0x80100001 becomes -2146435071 and compares equal to the status a
// call returns.
constexpr int32_t pcsc(uint32_t code) { return static_cast<int32_t>(code); }

// The lookup stops at the first row with a matching code, so a second row for the same code would
// never be reached. The explanations are printed after a colon and therefore start in lower case
// and have no full stop.
const StatusInfo kStatuses[] = {
    // What the library itself returns.
    {EK_ERROR_SUCCESS, "ERROR_SUCCESS", "the operation succeeded"},
    {EK_ERROR_BAD_FORMAT, "ERROR_BAD_FORMAT",
     "malformed data: a file on the card does not hold the data objects it should"},
    {EK_ERROR_INVALID_ACCESS, "ERROR_INVALID_ACCESS", "no card has been read yet"},
    {EK_ERROR_INVALID_DATA, "ERROR_INVALID_DATA",
     "malformed data: a registration file on the card holds content the library rejects"},
    {EK_ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER",
     "the library was called with an invalid argument"},
    {EK_ERROR_SERVICE_ALREADY_RUNNING, "ERROR_SERVICE_ALREADY_RUNNING",
     "the library was already started"},
    {EK_ERROR_SERVICE_NOT_ACTIVE, "ERROR_SERVICE_NOT_ACTIVE", "the library is not started"},
    {EK_E_POINTER, "E_POINTER", "the library was called with a null pointer"},
    {EK_SCARD_E_NO_MEMORY, "SCARD_E_NO_MEMORY", "not enough memory"},
    {EK_SCARD_E_INSUFFICIENT_BUFFER, "SCARD_E_INSUFFICIENT_BUFFER",
     "a file on the card is larger than the space provided for it"},
    {EK_SCARD_E_UNKNOWN_READER, "SCARD_E_UNKNOWN_READER",
     "no reader: no reader name begins with the name given, or no reader is selected"},
    {EK_SCARD_E_NO_SMARTCARD, "SCARD_E_NO_SMARTCARD", "no card: the reader holds no card"},
    {EK_SCARD_E_INVALID_VALUE, "SCARD_E_INVALID_VALUE",
     "malformed data: the card answered a read with data that is not well formed"},
    {EK_SCARD_E_READER_UNAVAILABLE, "SCARD_E_READER_UNAVAILABLE",
     "the reader is not available"},
    {EK_SCARD_E_CARD_UNSUPPORTED, "SCARD_E_CARD_UNSUPPORTED",
     "not a registration card: the card has no vehicle registration application, or it "
     "refused to hand out one of its files"},
    {EK_SCARD_E_NO_READERS_AVAILABLE, "SCARD_E_NO_READERS_AVAILABLE",
     "no reader: no smart card reader is attached"},
    // Other PC/SC results that reach the host unchanged when an exchange fails.
    {pcsc(0x80100001), "SCARD_F_INTERNAL_ERROR", "the smart card service failed internally"},
    {pcsc(0x80100002), "SCARD_E_CANCELLED", "the operation was cancelled"},
    {pcsc(0x80100003), "SCARD_E_INVALID_HANDLE",
     "the connection to the reader is no longer valid"},
    {pcsc(0x80100004), "SCARD_E_INVALID_PARAMETER",
     "the smart card service rejected a parameter"},
    {pcsc(0x8010000A), "SCARD_E_TIMEOUT", "the operation timed out"},
    {pcsc(0x8010000B), "SCARD_E_SHARING_VIOLATION",
     "another program is using the card exclusively"},
    {pcsc(0x8010000F), "SCARD_E_PROTO_MISMATCH",
     "the card and the reader have no transmission protocol in common"},
    {pcsc(0x80100010), "SCARD_E_NOT_READY", "the reader or the card is not ready"},
    {pcsc(0x80100013), "SCARD_F_COMM_ERROR",
     "communication with the smart card service failed"},
    {pcsc(0x80100014), "SCARD_F_UNKNOWN_ERROR", "the smart card service failed"},
    {pcsc(0x80100016), "SCARD_E_NOT_TRANSACTED",
     "an exchange with the card failed; the card may have been removed"},
    {pcsc(0x8010001A), "SCARD_E_READER_UNSUPPORTED", "the reader's driver is not supported"},
    {EK_SCARD_E_NO_SERVICE, "SCARD_E_NO_SERVICE", "the smart card service is not running"},
    {pcsc(0x8010001E), "SCARD_E_SERVICE_STOPPED", "the smart card service has stopped"},
    {pcsc(0x8010001F), "SCARD_E_UNEXPECTED", "the smart card service failed unexpectedly"},
    {pcsc(0x80100022), "SCARD_E_UNSUPPORTED_FEATURE",
     "the reader does not support the operation"},
    {pcsc(0x8010002F), "SCARD_E_COMM_DATA_LOST", "data was lost in the exchange with the card"},
    {pcsc(0x80100031), "SCARD_E_SERVER_TOO_BUSY", "the smart card service is too busy"},
    {pcsc(0x80100065), "SCARD_W_UNSUPPORTED_CARD",
     "the reader cannot communicate with the card"},
    {pcsc(0x80100066), "SCARD_W_UNRESPONSIVE_CARD",
     "the card does not respond; it may be inserted the wrong way"},
    {pcsc(0x80100067), "SCARD_W_UNPOWERED_CARD", "the card is not powered"},
    {pcsc(0x80100068), "SCARD_W_RESET_CARD", "the card was reset by another program"},
    {pcsc(0x80100069), "SCARD_W_REMOVED_CARD",
     "card removed: the card was taken out while it was being read"},
};

}  // namespace

// Gives a copy of the rows in table order; the placeholder for unknown codes is not among them.
std::vector<StatusInfo> knownStatuses() { return {std::begin(kStatuses), std::end(kStatuses)}; }

// A linear search, returning the row by value. It has no failure result: callers can use the name
// and explanation without testing for null.
StatusInfo statusInfo(int32_t code) {
  for (const StatusInfo& info : kStatuses) {
    if (info.code == code) return info;
  }
  // The code asked for is kept in the answer, and describeStatus prints it, so an unknown status
  // can still be looked up by its number.
  return {code, "unknown status",
          "the library or PC/SC returned a code this program does not know"};
}

// Builds "NAME (CODE): TEXT", the part of an error line that renderText puts after the action. For
// the removed card this gives "SCARD_W_REMOVED_CARD (0x80100069): card removed: ...".
std::string describeStatus(int32_t code) {
  const StatusInfo info = statusInfo(code);
  // Windows error codes are known by their decimal value, PC/SC results by their hex value.
  char number[16];
  // PC/SC results are negative as int32_t and fail the first test. Codes from 0 to 65535 print in
  // decimal, so 13 gives "13", while 70000 gives "0x00011170".
  if (code >= 0 && code < 0x10000) {
    std::snprintf(number, sizeof number, "%d", static_cast<int>(code));
  } else {
    // The longest result is "0x" and eight digits, which with the closing zero takes 11 of the 16
    // bytes. The cast to unsigned is what %X expects.
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(code)));
  }
  return std::string(info.name) + " (" + number + "): " + info.explanation;
}

}  // namespace ekcore

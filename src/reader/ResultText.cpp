// SPDX-License-Identifier: Apache-2.0
#include "reader/ResultText.h"

namespace {

// Maps a PC/SC result code to a fixed English text by searching a constant table from the top,
// with one shared text for codes that have no entry. The table pairs unsigned codes with string
// literals, and the lookup takes the signed form in which the codes arrive. Nothing is allocated
// or written, so a caller can keep the returned pointer and must not free it.
struct ResultEntry {
  // Unsigned because the failure codes have the top bit set: 0x80100001 does not fit an int32_t,
  // and the braces of the table would reject the narrowing.
  uint32_t code;
  // Points at a string literal. An entry must not hold null here, since the pointer is handed to
  // callers as it stands.
  const char* text;
};

// The texts are the ones the library has always returned, spelling included.
const ResultEntry kResultTexts[] = {
  {0x00000000U, "sucess"},
  {0x80100001U, "SCARD_F_INTERNAL_ERROR - An internal consistency check failed"},
  {0x80100002U, "SCARD_E_CANCELLED - The action was cancelled by an SCardCancel request"},
  {0x80100003U, "SCARD_E_INVALID_HANDLE - The supplied handle was invalid"},
  {0x80100004U, "SCARD_E_INVALID_PARAMETER - One or more of the supplied parameters could not be properly interpreted"},
  {0x80100005U, "SCARD_E_INVALID_TARGET - Registry startup information is missing or invalid"},
  {0x80100006U, "SCARD_E_NO_MEMORY - Not enough memory available to complete this command"},
  {0x80100007U, "SCARD_F_WAITED_TOO_LONG - An internal consistency timer has expired"},
  {0x80100008U, "SCARD_E_INSUFFICIENT_BUFFER - The data buffer to receive returned data is too small for the returned data"},
  {0x80100009U, "SCARD_E_UNKNOWN_READER - The specified reader name is not recognized"},
  {0x8010000AU, "SCARD_E_TIMEOUT - The user-specified timeout value has expired"},
  {0x8010000BU, "SCARD_E_SHARING_VIOLATION - The smart card cannot be accessed because of other connections outstanding"},
  {0x8010000CU, "SCARD_E_NO_SMARTCARD - The operation requires a Smart Card, but no Smart Card is currently in the device"},
  {0x8010000DU, "SCARD_E_UNKNOWN_CARD - The specified smart card name is not recognized"},
  {0x8010000EU, "SCARD_E_CANT_DISPOSE - The system could not dispose of the media in the requested manner"},
  {0x8010000FU, "SCARD_E_PROTO_MISMATCH - The requested protocols are incompatible with the protocol currently in use with the smart card"},
  {0x80100010U, "SCARD_E_NOT_READY - The reader or smart card is not ready to accept commands"},
  {0x80100011U, "SCARD_E_INVALID_VALUE - One or more of the supplied parameters values could not be properly interpreted"},
  {0x80100012U, "SCARD_E_SYSTEM_CANCELLED - The action was cancelled by the system, presumably to log off or shut down"},
  {0x80100013U, "SCARD_F_COMM_ERROR - An internal communications error has been detected"},
  {0x80100014U, "SCARD_F_UNKNOWN_ERROR - An internal error has been detected, but the source is unknown"},
  {0x80100015U, "SCARD_E_INVALID_ATR - An ATR obtained from the registry is not a valid ATR string"},
  {0x80100016U, "SCARD_E_NOT_TRANSACTED - An attempt was made to end a non-existent transaction"},
  {0x80100017U, "SCARD_E_READER_UNAVAILABLE - The specified reader is not currently available for use"},
  {0x80100018U, "SCARD_P_SHUTDOWN - PRIVATE -- Internal flag to force server termination"},
  {0x80100019U, "SCARD_E_PCI_TOO_SMALL - The PCI Receive buffer was too small"},
  {0x8010001AU, "SCARD_E_READER_UNSUPPORTED - The reader driver does not meet minimal requirements for support"},
  {0x8010001BU, "SCARD_E_DUPLICATE_READER - The reader driver did not produce a unique reader name"},
  {0x8010001CU, "SCARD_E_CARD_UNSUPPORTED - The smart card does not meet minimal requirements for support"},
  {0x8010001DU, "SCARD_E_NO_SERVICE - The Smart card resource manager is not running"},
  {0x8010001EU, "SCARD_E_SERVICE_STOPPED - The Smart card resource manager has shut down"},
  {0x80100065U, "SCARD_W_UNSUPPORTED_CARD - The reader cannot communicate with the smart card, due to ATR configuration conflicts"},
  {0x80100066U, "SCARD_W_UNRESPONSIVE_CARD - The smart card is not responding to a reset"},
  {0x80100067U, "SCARD_W_UNPOWERED_CARD - Power has been removed from the smart card, so that further communication is not possible"},
  {0x80100068U, "SCARD_W_RESET_CARD - The smart card has been reset, so any shared state information is invalid"},
  {0x80100069U, "SCARD_W_REMOVED_CARD - The smart card has been removed, so that further communication is not possible"},
};

// Kept outside the table because it belongs to no single code; it has static storage like the
// other texts, so callers can treat both results alike.
const char kUnknownError[] = "Unknown error";

}  // namespace

// The first match wins, and since no code occurs twice in the table, the order of the entries does
// not affect the result. An added entry must keep its code unique or it will never be reached.
const char* resultText(int32_t code) {
  for (const ResultEntry& entry : kResultTexts) {
    // The cast keeps the bit pattern: -2146435062 becomes 0x8010000A and finds the SCARD_E_TIMEOUT
    // text.
    if (entry.code == static_cast<uint32_t>(code)) return entry.text;
  }
  // Reached for the gap between 0x8010001E and 0x80100065 as well as for codes of other ranges,
  // such as 1.
  return kUnknownError;
}

// SPDX-License-Identifier: Apache-2.0
#include <cstddef>
#include <cstring>

#include "eKestrelAPI.h"

#include "api/Globals.h"
#include "api/Guard.h"
#include "api/ReadOut.h"
#include "base/Bytes.h"
#include "card/Application.h"

using api::cardRead;
using api::guarded;
using api::readerList;
using api::selectedReader;
using api::started;

namespace {

// ---- Start and reader selection -------------------------------------------------------------

int32_t startLibrary() {
  // A second start without sdCleanup in between is refused here, before the readers are listed
  // again.
  if (started) return EK_ERROR_SERVICE_ALREADY_RUNNING;
  readerList.enumerate(kAllReaderKinds);
  if (readerList.readerCount() == 0) return EK_SCARD_E_NO_READERS_AVAILABLE;
  // Set only once at least one reader is listed, so a start that found none can simply be tried
  // again.
  started = true;
  return EK_ERROR_SUCCESS;
}

// A listing cut short by exhausted memory must not leave half a list behind: the next
// sdStartup lists again and would add the same readers a second time.
void forgetPartialListing() noexcept {
  // A throw can only come from a start that was still listing; the test keeps the list of a
  // running library untouched.
  if (!started) readerList.removeAll();
}

// size works both ways: on entry the room in buffer, on return the bytes needed including the
// closing zero. A name of 12 characters needs 13; with room for 10 the caller gets 13 back and an
// untouched buffer, and can call again.
int32_t copyReaderName(int32_t index, char* buffer, int32_t* size) {
  if (buffer == nullptr || size == nullptr) return EK_ERROR_INVALID_PARAMETER;
  if (!started) return EK_ERROR_SERVICE_NOT_ACTIVE;
  if (index < 0 || index >= readerList.readerCount()) return EK_SCARD_E_UNKNOWN_READER;
  Reader* reader = readerList.item(index);
  if (reader == nullptr || reader->name().text() == nullptr) return EK_SCARD_E_READER_UNAVAILABLE;

  const int32_t needed = reader->name().length() + 1;
  // needed is at least 1, so a zero or negative size also ends here and the conversions to size_t
  // below see positive values only.
  if (needed > *size) {
    *size = needed;
    return EK_SCARD_E_INSUFFICIENT_BUFFER;
  }
  // The whole room the caller announced is cleared, not just the part the name takes, so no old
  // bytes stay behind the name.
  std::memset(buffer, 0, static_cast<size_t>(*size));
  std::memcpy(buffer, reader->name().text(), static_cast<size_t>(needed));
  *size = needed;
  return EK_ERROR_SUCCESS;
}

int32_t selectReaderByPrefix(const char* name) {
  // Dropped before any test, so even a refused selection ends access to the cached records until
  // the next successful sdProcessNewCard.
  cardRead = false;
  if (name == nullptr) return EK_ERROR_INVALID_PARAMETER;
  if (!started) return EK_ERROR_SERVICE_NOT_ACTIVE;
  // A prefix that matches nothing also replaces the earlier selection, with null.
  selectedReader = readerList.findByName(name);
  return selectedReader != nullptr ? EK_ERROR_SUCCESS : EK_SCARD_E_UNKNOWN_READER;
}

// ---- Card processing ------------------------------------------------------------------------

template <typename Record>
int32_t readRecord(uint16_t fileId, Record& record, Bytes& content) {
  // Parses only what was read successfully. A read failure is passed on as it came; content that
  // was read but cannot be parsed becomes EK_ERROR_INVALID_DATA.
  int32_t status = readTwoObjects(*selectedReader, fileId, content);
  if (status == 0 && !record.parse(content)) status = EK_ERROR_INVALID_DATA;
  return status;
}

// Fills the four cached records from the card in the selected reader. The old records are emptied
// first, and the chain stops at the first failing file, so records parsed before the failure stay
// filled but cannot be read out while cardRead is false.
int32_t processNewCard() {
  api::FileD001Record.reset();
  api::FileD011Record.reset();
  api::FileD021Record.reset();
  api::FileD031Record.reset();
  cardRead = false;

  int32_t status = openApplication();
  if (status != 0) return status;

  // One buffer serves all four files in turn; each record must take what it needs during parse,
  // before the next read replaces the content.
  Bytes content;
  status = readRecord(0xD001, api::FileD001Record, content);
  if (status == 0) status = readRecord(0xD011, api::FileD011Record, content);
  if (status == 0) status = readRecord(0xD021, api::FileD021Record, content);
  if (status == 0) status = readRecord(0xD031, api::FileD031Record, content);
  // The cache counts as valid only when all four files were read and parsed.
  cardRead = status == 0;
  return status;
}

// ---- Read-out of the cached records ---------------------------------------------------------

// The steps every read-out shares: pointer test, zero fill, cache test, then the copies.
template <typename Structure, typename Fill>
int32_t readOut(Structure* data, Fill fill) {
  if (data == nullptr) return EK_E_POINTER;
  // Comes before the cache test, so a refused read-out still hands back zeros rather than the
  // caller's old bytes. The fill functions also rely on it: they write just the bytes a value has
  // and leave the rest of its area alone.
  std::memset(data, 0, sizeof(Structure));
  if (!cardRead) return EK_ERROR_INVALID_ACCESS;
  fill(*data);
  return EK_ERROR_SUCCESS;
}

// Adapts fillDocument to the one-argument form readOut calls, supplying the cached records it
// draws on.
void fillDocumentData(DocumentData& d) {
  fillDocument(d, api::FileD001Record, api::FileD031Record);
}

void fillVehicleData(VehicleData& v) {
  fillVehicle(v, api::FileD001Record, api::FileD011Record, api::FileD021Record);
}

void fillPersonalData(PersonalData& p) {
  fillPersonal(p, api::FileD001Record, api::FileD011Record, api::FileD021Record);
}

// ---- Raw read-out of one file triple --------------------------------------------------------

struct FileTriple {
  // File identifiers that share their low digits; each file of a triple is read with a different
  // function in readRegistration.
  uint16_t registrationFile;
  uint16_t eFile;
  uint16_t cFile;
};

// Indexed by type - 1, so the order of the rows is part of the interface: type 2 picks D011, E011
// and C011. Adding a row also means widening the range test in readRegistration.
constexpr FileTriple kTriples[] = {
    {0xD001, 0xE001, 0xC001},
    {0xD011, 0xE011, 0xC011},
    {0xD021, 0xE021, 0xC021},
};

// Stores a file's delivered content in its area of the caller's record: the length first, then
// the bytes. A content larger than the area is refused and nothing is written.
template <size_t AreaSize>
int32_t storeArea(uint8_t (&area)[AreaSize], int32_t& lengthField, const Bytes& content) {
  if (content.length() > static_cast<int32_t>(AreaSize)) return EK_SCARD_E_INSUFFICIENT_BUFFER;
  lengthField = content.length();
  // Empty content may have no storage and a null data(), so memcpy is skipped. Bytes of the area
  // past lengthField keep what the caller had there.
  if (content.length() > 0) std::memcpy(area, content.data(), static_cast<size_t>(content.length()));
  return EK_ERROR_SUCCESS;
}

// Reads straight from the card and parses nothing; this function neither uses nor changes the
// cached records or cardRead. The record is not cleared, and a failure part way leaves the areas
// stored so far in place, so the caller can rely on the record only when the status is 0.
int32_t readRegistration(RawRegistration* record, int32_t type) {
  if (type < 1 || type > 3 || record == nullptr) return EK_ERROR_INVALID_PARAMETER;
  int32_t status = openApplication();
  if (status != 0) return status;

  // The range test above keeps this index between 0 and 2.
  const FileTriple& files = kTriples[type - 1];
  Bytes content;
  status = readTwoObjects(*selectedReader, files.registrationFile, content);
  if (status == 0) status = storeArea(record->dFile, record->dFileLength, content);
  if (status == 0) status = readFile(*selectedReader, files.eFile, content);
  if (status == 0) status = storeArea(record->eFile, record->eFileLength, content);
  if (status == 0) status = readFirstObjectValue(*selectedReader, files.cFile, content);
  if (status == 0) status = storeArea(record->cFile, record->cFileLength, content);
  return status;
}

}  // namespace

extern "C" {

EKESTREL_EXPORT int32_t EKESTREL_CALL sdStartup(void) {
  return guarded(startLibrary, forgetPartialListing);
}

EKESTREL_EXPORT int32_t EKESTREL_CALL sdCleanup(void) {
  return guarded([] {
    if (!started) return EK_ERROR_SERVICE_NOT_ACTIVE;
    started = false;
    return EK_ERROR_SUCCESS;
  });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL GetReaderName(int32_t index, char* buffer, int32_t* size) {
  return guarded([&] { return copyReaderName(index, buffer, size); });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL SelectReader(const char* name) {
  return guarded([&] { return selectReaderByPrefix(name); });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL sdProcessNewCard(void) {
  // processNewCard resets the records before it clears cardRead. Clearing the flag here as well
  // means that an exception at any point, even during the resets, leaves no half-filled cache open
  // to the read-outs.
  return guarded(processNewCard, [] { cardRead = false; });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadDocumentData(DocumentData* data) {
  return guarded([&] { return readOut(data, fillDocumentData); });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadVehicleData(VehicleData* data) {
  return guarded([&] { return readOut(data, fillVehicleData); });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadPersonalData(PersonalData* data) {
  return guarded([&] { return readOut(data, fillPersonalData); });
}

EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadRegistration(RawRegistration* record, int32_t type) {
  // No clean-up is needed for global state, but an exception part way can leave some areas of
  // record already filled.
  return guarded([&] { return readRegistration(record, type); });
}

}  // extern "C"

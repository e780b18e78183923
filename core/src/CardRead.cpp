// SPDX-License-Identifier: Apache-2.0
#include "CardRead.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "Authenticity.h"
#include "CardFields.h"
#include "CardJson.h"
#include "ReaderChoice.h"
#include "TextEncoding.h"
#include "WatchPcsc.h"
#include "api/ReadOut.h"
#include "base/Bytes.h"
#include "card/RegistrationRecords.h"
#include "eKestrelAPI.h"

namespace ekcore {
namespace {

constexpr int32_t kLongestReaderName = 64 * 1024;

// One library call that failed, and what was being done.
struct Step {
  int32_t status;
  std::string action;
};

const Step kDone{EK_ERROR_SUCCESS, ""};

// GetReaderName with a buffer that grows to the size the library asks for.
int32_t readerName(int32_t index, std::string& name) {
  std::vector<char> buffer(64);
  for (;;) {
    int32_t size = static_cast<int32_t>(buffer.size());
    const int32_t status = GetReaderName(index, buffer.data(), &size);
    const bool grows = size > static_cast<int32_t>(buffer.size()) && size <= kLongestReaderName;
    if (status == EK_SCARD_E_INSUFFICIENT_BUFFER && grows) {
      buffer.resize(static_cast<size_t>(size));
      continue;
    }
    if (status == EK_ERROR_SUCCESS) name.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return status;
  }
}

std::string quoted(const std::string& readerName) { return "\"" + displayText(readerName) + "\""; }

using CardStep = std::function<Step()>;

// Selects the reader by prefix and runs the step on its card.
Step onReader(const std::string& prefix, const std::string& shownName, const CardStep& step) {
  const int32_t status = SelectReader(prefix.c_str());
  if (status != EK_ERROR_SUCCESS) return {status, "selecting the reader " + quoted(prefix)};
  Step result = step();
  if (result.status != EK_ERROR_SUCCESS) result.action += " in " + quoted(shownName);
  return result;
}

// Runs the step on the reader named by the prefix, or else on each reader in turn until one
// holds a card. usedReader receives the reader's name.
Step onCard(const std::vector<ReaderEntry>& readers, const std::optional<std::string>& prefix,
            const CardStep& step, std::string& usedReader) {
  if (prefix) {
    const ReaderEntry* reader = readerForPrefix(readers, *prefix);
    usedReader = reader ? reader->name : *prefix;
    return onReader(*prefix, usedReader, step);
  }
  for (const ReaderEntry* reader : selectableReaders(readers)) {
    usedReader = reader->name;
    const Step result = onReader(reader->name, reader->name, step);
    if (result.status != EK_SCARD_E_NO_SMARTCARD) return result;
  }
  if (readers.empty()) return {EK_SCARD_E_NO_READERS_AVAILABLE, "looking for a card"};
  return {EK_SCARD_E_NO_SMARTCARD, "looking for a card in every reader"};
}

Step startLibrary() {
  const int32_t status = sdStartup();
  if (status == EK_ERROR_SUCCESS || status == EK_ERROR_SERVICE_ALREADY_RUNNING) return kDone;
  // Without the service the library finds no reader; that it is the service is what to say.
  if (status == EK_SCARD_E_NO_READERS_AVAILABLE) {
    if (const uint32_t service = serviceStatus(); meansServiceGone(service)) {
      return {static_cast<int32_t>(service), "connecting to the smart card service"};
    }
  }
  return {status, "starting the library"};
}

// The three records parsed from the D-files of the triples by the library's own parsers; the
// D031 record stays empty, since no signature covers file D031.
struct SignedRecords {
  FileD001Record d001;
  FileD011Record d011;
  FileD021Record d021;
  FileD031Record d031;
};

template <typename Record>
bool parseDFile(const RawRegistration& triple, Record& record) {
  const bool inArea =
      triple.dFileLength >= 0 && static_cast<size_t>(triple.dFileLength) <= sizeof triple.dFile;
  Bytes content(triple.dFile, inArea ? triple.dFileLength : 0);
  return record.parse(content);
}

// eKestrelVerify's status as one of the statuses the programs name: it fails only for memory.
int32_t checked(int32_t verifyStatus) {
  return verifyStatus == EKV_OK ? EK_ERROR_SUCCESS : EK_SCARD_E_NO_MEMORY;
}

// Reads the three triples once, checks them, and takes the data shown from those very D-files.
Step verifiedRead(const EkvTrust* trust, CardData& card, Json& authenticity) {
  auto triples = std::make_unique<Triples>();
  Results results{};
  for (int32_t type = 1; type <= 3; ++type) {
    const size_t i = static_cast<size_t>(type - 1);
    RawRegistration& triple = (*triples)[i];
    int32_t status = sdReadRegistration(&triple, type);
    if (status == EK_ERROR_SUCCESS) {
      status = checked(ekvVerifyRegistration(&triple, trust, &results[i]));
    }
    if (status != EK_ERROR_SUCCESS) {
      return {status, "verifying the files of triple " + std::to_string(type)};
    }
  }
  auto records = std::make_unique<SignedRecords>();
  const bool parsed = parseDFile((*triples)[0], records->d001) &&
                      parseDFile((*triples)[1], records->d011) &&
                      parseDFile((*triples)[2], records->d021);
  if (!parsed) return {EK_ERROR_INVALID_DATA, "reading the signed files"};
  fillDocument(card.document, records->d001, records->d031);
  fillVehicle(card.vehicle, records->d001, records->d011, records->d021);
  fillPersonal(card.personal, records->d001, records->d011, records->d021);
  authenticity = authenticityJson(*triples, results, trust != nullptr);
  return kDone;
}

Step plainRead(CardData& card) {
  if (const int32_t status = sdProcessNewCard()) return {status, "reading the card"};
  if (const int32_t status = sdReadDocumentData(&card.document)) {
    return {status, "reading the document data"};
  }
  if (const int32_t status = sdReadVehicleData(&card.vehicle)) {
    return {status, "reading the vehicle data"};
  }
  if (const int32_t status = sdReadPersonalData(&card.personal)) {
    return {status, "reading the personal data"};
  }
  return kDone;
}

// What one read of the selected reader's card gathers.
struct Gathered {
  CardData card{};
  Json authenticity;  // null unless verified
};

Step readSelected(bool verify, const EkvTrust* trust, Gathered& gathered) {
  gathered = Gathered{};
  return verify ? verifiedRead(trust, gathered.card, gathered.authenticity)
                : plainRead(gathered.card);
}

ReadOutcome outcomeOf(const Step& step, const std::string& reader, Json json = {}) {
  if (step.status != EK_ERROR_SUCCESS) {
    return {step.status, step.action, errorJson(step.status, step.action), reader};
  }
  return {EK_ERROR_SUCCESS, "", std::move(json), reader};
}

ReadOutcome cardOutcome(const Step& step, const std::string& reader, const Gathered& gathered) {
  if (step.status != EK_ERROR_SUCCESS) return outcomeOf(step, reader);
  Json json = cardJson(reader, gathered.card);
  if (!gathered.authenticity.is_null()) json["authenticity"] = gathered.authenticity;
  return outcomeOf(step, reader, std::move(json));
}

// The readers in list order; a place that holds no usable reader is left out.
Step listEntries(std::vector<ReaderEntry>& readers) {
  for (int32_t index = 0;; ++index) {
    std::string name;
    const int32_t status = readerName(index, name);
    if (status == EK_SCARD_E_UNKNOWN_READER) return kDone;  // past the last reader
    if (status == EK_SCARD_E_READER_UNAVAILABLE) continue;
    if (status != EK_ERROR_SUCCESS) return {status, "listing the readers"};
    readers.push_back({index, name});
  }
}

// Runs a read with the library started, under the guard every face needs: memory that runs
// out gives a status, never an exception across the C interface.
template <typename Body>
ReadOutcome started(Body body) {
  try {
    if (const Step start = startLibrary(); start.status != EK_ERROR_SUCCESS) {
      return outcomeOf(start, "");
    }
    return body();
  } catch (const std::bad_alloc&) {
    return outcomeOf({EK_SCARD_E_NO_MEMORY, "reading the card"}, "");
  }
}

}  // namespace

ReadOutcome readCard(const std::optional<std::string>& readerPrefix, bool verify,
                     const EkvTrust* trust) {
  return started([&] {
    std::vector<ReaderEntry> readers;
    if (const Step listed = listEntries(readers); listed.status != EK_ERROR_SUCCESS) {
      return outcomeOf(listed, "");
    }
    auto gathered = std::make_unique<Gathered>();
    std::string reader;
    const Step result = onCard(
        readers, readerPrefix, [&] { return readSelected(verify, trust, *gathered); }, reader);
    return cardOutcome(result, reader, *gathered);
  });
}

ReadOutcome readCardIn(const std::string& readerName, bool verify, const EkvTrust* trust) {
  return started([&] {
    auto gathered = std::make_unique<Gathered>();
    const Step result =
        onReader(readerName, readerName, [&] { return readSelected(verify, trust, *gathered); });
    return cardOutcome(result, readerName, *gathered);
  });
}

ReadOutcome listReaders() {
  return started([&] {
    std::vector<ReaderEntry> readers;
    const Step listed = listEntries(readers);
    return outcomeOf(listed, "", readersJson(readers));
  });
}

int32_t listReaderEntries(std::vector<ReaderEntry>& readers, std::string& action) {
  const Step start = startLibrary();
  const Step listed = start.status != EK_ERROR_SUCCESS ? start : listEntries(readers);
  action = listed.action;
  return listed.status;
}

int32_t readCardDataIn(const std::string& readerName, CardData& card, std::string& action) {
  card = CardData{};
  const Step read = onReader(readerName, readerName, [&] { return plainRead(card); });
  action = read.action;
  return read.status;
}

ReadOutcome readRegistration(const std::optional<std::string>& readerPrefix, int32_t type,
                             RawRegistration& record) {
  return started([&] {
    std::vector<ReaderEntry> readers;
    if (const Step listed = listEntries(readers); listed.status != EK_ERROR_SUCCESS) {
      return outcomeOf(listed, "");
    }
    std::string reader;
    const Step result = onCard(
        readers, readerPrefix,
        [&] { return Step{sdReadRegistration(&record, type), "reading the files"}; }, reader);
    return outcomeOf(result, reader, Json{{"reader", textValue(reader)}});
  });
}

}  // namespace ekcore

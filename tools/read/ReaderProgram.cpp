#include "EkVersion.h"
#include "ReaderProgram.h"

#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include "CardFields.h"
#include "Options.h"
#include "RawFiles.h"
#include "ReaderChoice.h"
#include "Report.h"
#include "StatusText.h"
#include "TextEncoding.h"
#include "Verify.h"
#include "Watch.h"
#include "eKestrelAPI.h"

namespace ekread {
namespace {

constexpr const char* kProgram = "ekestrel-read";
constexpr int32_t kLongestReaderName = 64 * 1024;

// One library call that failed, and what the program was doing.
struct Step {
  int32_t status;
  std::string action;
};

const Step kDone{EK_ERROR_SUCCESS, ""};

// Starts the library for the program's run and stops it again, unless someone else in the
// process had started it already.
class LibrarySession {
 public:
  int32_t start() {
    const int32_t status = sdStartup();
    owner_ = status == EK_ERROR_SUCCESS;
    return status == EK_ERROR_SERVICE_ALREADY_RUNNING ? EK_ERROR_SUCCESS : status;
  }
  ~LibrarySession() {
    if (owner_) sdCleanup();
  }

 private:
  bool owner_ = false;
};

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

// The readers in list order; a place that holds no usable reader is left out.
Step listReaders(std::vector<ReaderEntry>& readers) {
  for (int32_t index = 0;; ++index) {
    std::string name;
    const int32_t status = readerName(index, name);
    if (status == EK_SCARD_E_UNKNOWN_READER) return kDone;  // past the last reader
    if (status == EK_SCARD_E_READER_UNAVAILABLE) continue;
    if (status != EK_ERROR_SUCCESS) return {status, "listing the readers"};
    readers.push_back({index, name});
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
Step onCard(const std::vector<ReaderEntry>& readers, const Options& options, const CardStep& step,
            std::string& usedReader) {
  if (options.readerPrefix) {
    const ReaderEntry* reader = readerForPrefix(readers, *options.readerPrefix);
    usedReader = reader ? reader->name : *options.readerPrefix;
    return onReader(*options.readerPrefix, usedReader, step);
  }
  for (const ReaderEntry* reader : selectableReaders(readers)) {
    usedReader = reader->name;
    const Step result = onReader(reader->name, reader->name, step);
    if (result.status != EK_SCARD_E_NO_SMARTCARD) return result;
  }
  if (readers.empty()) return {EK_SCARD_E_NO_READERS_AVAILABLE, "looking for a card"};
  return {EK_SCARD_E_NO_SMARTCARD, "looking for a card in every reader"};
}

Step readCardData(CardData& card) {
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

int reportFailure(std::ostream& err, const Step& step) {
  err << kProgram << ": " << step.action << ": " << describeStatus(step.status) << '\n';
  return kExitFailure;
}

Step readAndVerify(CardData& card, const EkvTrust* trust, Authenticity& authenticity) {
  const Step read = readCardData(card);
  if (read.status != EK_ERROR_SUCCESS) return read;
  int32_t failedType = 0;
  const int32_t status = readAuthenticity(trust, authenticity, failedType);
  if (status != EK_ERROR_SUCCESS) {
    return {status, "verifying the files of triple " + std::to_string(failedType)};
  }
  return kDone;
}

int readAndPrint(const std::vector<ReaderEntry>& readers, const Options& options,
                 std::ostream& out, std::ostream& err) {
  TrustAnchors anchors;
  if (const std::string error = anchors.load(options.trustPaths); !error.empty()) {
    err << kProgram << ": " << error << '\n';
    return kExitFailure;
  }
  auto card = std::make_unique<CardData>();
  auto authenticity = std::make_unique<Authenticity>();
  std::string readerName;
  const Step result = onCard(
      readers, options,
      [&] {
        return options.verify ? readAndVerify(*card, anchors.get(), *authenticity)
                              : readCardData(*card);
      },
      readerName);
  if (result.status != EK_ERROR_SUCCESS) return reportFailure(err, result);
  if (options.json) {
    writeJson(out, readerName, *card, JsonLayout::Indented,
              options.verify ? authenticityJson(*authenticity) : "");
  } else {
    writeText(out, readerName, *card);
    if (options.verify) writeAuthenticityText(out, *authenticity);
  }
  const bool notGenuine = options.verify && verdictOf(*authenticity) == Verdict::NotGenuine;
  return notGenuine ? kExitNotGenuine : kExitSuccess;
}

int readAndWriteFiles(const std::vector<ReaderEntry>& readers, const Options& options,
                      std::ostream& out, std::ostream& err) {
  auto record = std::make_unique<RawRegistration>();
  std::string readerName;
  const Step result = onCard(
      readers, options,
      [&] { return Step{sdReadRegistration(record.get(), options.rawType), "reading the files"}; },
      readerName);
  if (result.status != EK_ERROR_SUCCESS) return reportFailure(err, result);

  const std::vector<RawFile> files = rawFiles(*record, options.rawType);
  const std::string error = writeRawFiles(options.outDir, files);
  if (!error.empty()) {
    err << kProgram << ": " << error << '\n';
    return kExitFailure;
  }
  out << "Reader: " << displayText(readerName) << '\n';
  for (const RawFile& file : files) {
    out << "  " << file.name << ": " << file.bytes.size() << " bytes\n";
  }
  return kExitSuccess;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedOptions parsed = parseOptions(args);
  if (!parsed.options) {
    err << kProgram << ": " << parsed.error << "\n\n" << kUsage;
    return kExitUsage;
  }
  const Options& options = *parsed.options;
  if (options.mode == Mode::Help) {
    out << kUsage;
    return kExitSuccess;
  }
  if (options.mode == Mode::Version) {
    out << kProgram << ' ' << EKESTREL_VERSION << '\n';
    return kExitSuccess;
  }

  LibrarySession session;
  if (const int32_t status = session.start()) {
    return reportFailure(err, {status, "starting the library"});
  }
  std::vector<ReaderEntry> readers;
  const Step listed = listReaders(readers);
  if (listed.status != EK_ERROR_SUCCESS) return reportFailure(err, listed);

  switch (options.mode) {
    case Mode::List:
      writeReaderList(out, readers, options.json);
      return kExitSuccess;
    case Mode::Raw:
      return readAndWriteFiles(readers, options, out, err);
    case Mode::Watch:
      return watchCards(readers, options, [](const std::string& reader, CardData& card) {
        const Step result = onReader(reader, reader, [&] { return readCardData(card); });
        return CardReading{result.status, result.action};
      }, out, err);
    default:
      return readAndPrint(readers, options, out, err);
  }
}

}  // namespace

int runReader(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return run(args, out, err);
  } catch (const std::exception& e) {
    err << kProgram << ": " << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace ekread

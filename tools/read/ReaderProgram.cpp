// SPDX-License-Identifier: Apache-2.0
#include "EkVersion.h"
#include "ReaderProgram.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <memory>

#include "CardRead.h"
#include "Options.h"
#include "PrintView.h"
#include "RawFiles.h"
#include "ReaderChoice.h"
#include "TextEncoding.h"
#include "Trust.h"
#include "Watch.h"
#include "eKestrelAPI.h"

namespace ekread {
namespace {

constexpr const char* kProgram = "ekestrel-read";

// Adds a line end only where the message lacks one, so rendered texts that bring their own do not
// leave a blank line. Returning the status lets callers report and leave in one statement.
int fail(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << (message.empty() || message.back() != '\n' ? "\n" : "");
  return kExitFailure;
}

// The outcome's JSON is rendered as text even with --json, so errors on err have one form.
int reportFailure(std::ostream& err, const ekcore::ReadOutcome& outcome) {
  return fail(err, ekcore::renderText(outcome.json));
}

// Prints what the core read, as JSON or as text; the exit status is the core's rule.
int print(std::ostream& out, const ekcore::ReadOutcome& outcome, bool json) {
  out << (json ? ekcore::renderJson(outcome.json) : ekcore::renderText(outcome.json));
  return ekcore::exitStatus(outcome.json);
}

// Now, in UTC: "2026-12-25T08:15:00Z".
std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
#ifdef _WIN32
  // The two functions take the same arguments in opposite order.
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  // The result has 20 characters and a terminating zero, which fits the 32 bytes as long as the
  // year has four digits.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The print view with the card's JSON inside; empty on success, else why not.
std::string writeHtml(const std::string& path, const ekcore::Json& card) {
  const std::string page = ekbridge::standalonePage(ekcore::renderJson(card), utcNow(),
                                                    EKESTREL_VERSION);
  return writeFile(path, page);
}

// The order decides what a failure leaves behind. Anchors are loaded first, so a wrong --trust
// path is reported before the card is read. The page is written before anything is printed, so if
// that fails, out stays empty and the status is kExitFailure.
int readAndPrint(const Options& options, std::ostream& out, std::ostream& err) {
  ekcore::TrustAnchors anchors;
  std::string problem;
  if (anchors.load(options.trustPaths, problem) != EKV_OK) return fail(err, problem);
  // anchors has to stay alive during this call, which uses what get() returns.
  const ekcore::ReadOutcome outcome =
      ekcore::readCard(options.readerPrefix, options.verify, anchors.get());
  if (outcome.status != EK_ERROR_SUCCESS) return reportFailure(err, outcome);
  if (!options.htmlPath.empty()) {
    if (const std::string error = writeHtml(options.htmlPath, outcome.json); !error.empty()) {
      return fail(err, error);
    }
  }
  // The status comes from the outcome and not simply from having read the card, so --verify can
  // end with 3 or 4 although everything was printed.
  return print(out, outcome, options.json);
}

int readAndWriteFiles(const Options& options, std::ostream& out, std::ostream& err) {
  // Lives until the end of the function because the entries of files view bytes instead of owning
  // them, and their sizes are still printed at the end.
  auto record = std::make_unique<RawRegistration>();
  const ekcore::ReadOutcome outcome =
      ekcore::readRegistration(options.readerPrefix, options.rawType, *record);
  if (outcome.status != EK_ERROR_SUCCESS) return reportFailure(err, outcome);

  const std::vector<RawFile> files = rawFiles(*record, options.rawType);
  // The listing follows only when all three files are written, so out never names a file that
  // failed.
  if (const std::string error = writeRawFiles(options.outDir, files); !error.empty()) {
    return fail(err, error);
  }
  out << "Reader: " << displayText(outcome.reader) << '\n';
  for (const RawFile& file : files) {
    out << "  " << file.name << ": " << file.bytes.size() << " bytes\n";
  }
  return kExitSuccess;
}

// The watch starts the library itself, once it knows the smart card service is there.
int watch(const Options& options, std::ostream& out, std::ostream& err) {
  // The callback reads one card in the reader it is given, fills card, and packs the status and
  // the failed step into a CardReading. What happens between cards is left to watchCards, whose
  // result becomes the exit status.
  return watchCards(options, [](const std::string& reader, CardData& card) {
    std::string failedStep;
    const int32_t status = ekcore::readCardDataIn(reader, card, failedStep);
    return CardReading{status, failedStep};
  }, out, err);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedOptions parsed = parseOptions(args);
  if (!parsed.options) {
    // The usage goes to err here and to out for --help, so a wrong command line puts nothing on
    // out.
    err << kProgram << ": " << parsed.error << "\n\n" << kUsage;
    return kExitUsage;
  }
  const Options& options = *parsed.options;
  switch (options.mode) {
    case Mode::Help:
      out << kUsage;
      return kExitSuccess;
    case Mode::Version:
      out << kProgram << ' ' << EKESTREL_VERSION << '\n';
      return kExitSuccess;
    case Mode::List: {
      const ekcore::ReadOutcome outcome = ekcore::listReaders();
      if (outcome.status != EK_ERROR_SUCCESS) return reportFailure(err, outcome);
      return print(out, outcome, options.json);
    }
    case Mode::Raw:
      return readAndWriteFiles(options, out, err);
    case Mode::Watch:
      return watch(options, out, err);
    // Mode::Read is the only mode left for this branch.
    default:
      return readAndPrint(options, out, err);
  }
}

}  // namespace

// Turns anything derived from std::exception, such as a failed allocation or a file system error,
// into a message and kExitFailure, so callers get a status instead of an exception. Whatever was
// written to out before the throw stays there.
int runReader(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return run(args, out, err);
  } catch (const std::exception& e) {
    return fail(err, e.what());
  }
}

}  // namespace ekread

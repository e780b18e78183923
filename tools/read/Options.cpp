// SPDX-License-Identifier: Apache-2.0
#include "Options.h"

namespace ekread {

const char* const kUsage =
    "Usage: ekestrel-read [--reader PREFIX] [--json] [--verify [--trust PATH]...] [--html FILE]\n"
    "       ekestrel-read [--reader PREFIX] --raw TYPE --out DIR\n"
    "       ekestrel-read --list [--json]\n"
    "       ekestrel-read --watch [--reader PREFIX] [--count N] [--json]\n"
    "\n"
    "Reads the vehicle registration card in the first reader that holds a card, or in the\n"
    "first reader whose name begins with PREFIX, and prints its data.\n"
    "  --list        list the readers\n"
    "  --json        print JSON instead of text\n"
    "  --raw TYPE    write the files of one triple as they come from the card:\n"
    "                1: D001, E001, C001   2: D011, E011, C011   3: D021, E021, C021\n"
    "  --out DIR     folder for --raw (created if missing); files DIR/D001.bin and so on\n"
    "  --verify      check the issuing authority's signature over each registration file;\n"
    "                the data shown are then those of the signed files only\n"
    "  --trust PATH  with --verify: root or intermediate certificates (a DER or PEM file, or a\n"
    "                folder of them) the signer's certificate must chain to; may be repeated\n"
    "  --html FILE   also write the card as a printable page (HTML) to FILE\n"
    "  --watch       wait for cards and read each one as it arrives, until Ctrl-C or\n"
    "                SIGTERM (through restarts of the smart card service);\n"
    "                with --json one JSON object per line\n"
    "  --count N     with --watch: stop after N cards\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "Exit status: 0 the card was read (with --verify: genuine), 1 it could not be read,\n"
    "2 the command line is wrong; with --verify: 3 not genuine (a signature invalid, a\n"
    "certificate not chaining to the --trust anchors, or files that do not belong together),\n"
    "4 unverified (a signature absent or of a kind that cannot be checked, or no --trust).\n";

namespace {

// A result without options is how the caller recognises a wrong command line; the error text says
// why.
ParsedOptions failure(std::string error) { return {std::nullopt, std::move(error)}; }

std::optional<int32_t> rawTypeOf(const std::string& text) {
  if (text == "1") return 1;
  if (text == "2") return 2;
  if (text == "3") return 3;
  return std::nullopt;
}

// A count of cards: 1 or more, decimal digits only.
std::optional<int32_t> countOf(const std::string& text) {
  // At most nine digits keeps the value at 999999999 or below, which fits int32_t, so std::stoi
  // cannot throw here. Signs and spaces are refused as non-digits. "007" passes and gives 7, while
  // "0" passes this test and is turned down by the count >= 1 check below.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int32_t count = std::stoi(text);
  return count >= 1 ? std::optional<int32_t>(count) : std::nullopt;
}

}  // namespace

// Works in two passes: the loop only collects what was given, and the checks after it decide which
// combinations are allowed and which mode results. The order of the options therefore does not
// matter, except that --help and --version return at once, skipping later arguments and all
// combination checks; a mistake before them is still reported.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
  Options options;
  bool list = false;
  std::optional<std::string> rawType;
  std::optional<std::string> outDir;
  bool watch = false;
  std::optional<std::string> count;
  std::optional<std::string> html;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Stores the next argument in target and moves i past it, so the loop does not read the value
    // as an option. The value is taken as it stands, even if it begins with "--": "--out --json"
    // makes "--json" the folder. An empty return means success. arg still refers to the option
    // after i has moved, because the reference was bound before.
    auto takeValue = [&](std::optional<std::string>& target) {
      if (target) return "option " + arg + " given twice";
      if (i + 1 >= args.size()) return "option " + arg + " needs a value";
      target = args[++i];
      return std::string();
    };
    std::string error;
    if (arg == "--help" || arg == "-h") {
      options.mode = Mode::Help;
      return {options, ""};
    } else if (arg == "--version") {
      options.mode = Mode::Version;
      return {options, ""};
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--reader") {
      error = takeValue(options.readerPrefix);
    } else if (arg == "--raw") {
      error = takeValue(rawType);
    } else if (arg == "--out") {
      error = takeValue(outDir);
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--trust") {
      // A new optional for each occurrence keeps the "given twice" check from firing, which is
      // what lets --trust be repeated; the paths keep their order on the command line.
      std::optional<std::string> path;
      error = takeValue(path);
      if (path) options.trustPaths.push_back(*path);
    } else if (arg == "--watch") {
      watch = true;
    } else if (arg == "--count") {
      error = takeValue(count);
    } else if (arg == "--html") {
      error = takeValue(html);
    } else {
      error = "unknown argument: " + arg;
    }
    if (!error.empty()) return failure(error);
  }

  // Checked before the modes are told apart, so it holds for all of them: "--list --trust x" fails
  // here and not in the --list checks.
  if (!options.trustPaths.empty() && !options.verify) return failure("--trust needs --verify");
  if (html) {
    // Ruling out list, raw and watch here means that htmlPath is set only when the mode stays
    // Mode::Read or when --out is rejected further down.
    if (list || rawType || watch) return failure("--html applies only to reading the card's data");
    if (html->empty()) return failure("--html needs a file name");
    options.htmlPath = *html;
  }
  if (options.verify && (list || rawType)) {
    return failure("--verify applies only to reading the card's data");
  }
  // Settled before --list and --raw because it returns by itself; --reader and --json are the
  // options that may accompany it, besides --count.
  if (watch) {
    if (list || rawType || outDir || options.verify) {
      return failure("--watch cannot be combined with --list, --raw, --out or --verify");
    }
    // Without --count, watchCount keeps its default 0, which stands for no limit; that is why an
    // explicit 0 is refused instead of being passed on.
    if (count) {
      const std::optional<int32_t> cards = countOf(*count);
      if (!cards) return failure("--count needs a number of cards from 1 to 999999999");
      options.watchCount = *cards;
    }
    options.mode = Mode::Watch;
    return {options, ""};
  }
  // The watch branch has returned by now, so a count that gets here belongs to another mode.
  if (count) return failure("--count applies only to --watch");
  if (list) {
    if (options.readerPrefix || rawType || outDir) {
      return failure("--list cannot be combined with --reader, --raw or --out");
    }
    options.mode = Mode::List;
  } else if (rawType) {
    // The type is checked before the folder, so "--raw 4" without --out reports the type. "01" is
    // refused too, since the text is compared and not converted.
    const std::optional<int32_t> type = rawTypeOf(*rawType);
    if (!type) return failure("--raw needs the type 1, 2 or 3");
    if (!outDir || outDir->empty()) return failure("--raw needs --out DIR");
    if (options.json) return failure("--raw writes files; --json does not apply");
    options.mode = Mode::Raw;
    options.rawType = *type;
    options.outDir = *outDir;
  } else if (outDir) {
    return failure("--out applies only to --raw");
  }
  // With no mode option given, mode is still its default, Mode::Read.
  return {options, ""};
}

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
// ekestrel-vcard: serves a card image to pcscd's vpcd virtual reader driver on 127.0.0.1.

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EkVersion.h"
#include "cardsim/CardImage.h"
#include "cardsim/TwoFacedCard.h"
#include "cardsim/VirtualCard.h"
#include "vcard/CardServer.h"
#include "vcard/VpcdLink.h"

namespace {

// Plays a card being put into and taken out of a virtual reader, as the command line describes.
// parseOptions fills Options, loadCards reads the images, and serve inserts the cards one at a
// time, each over a new link that serveCard works on until the card leaves. The signal handler
// shares two globals with serve: a stop flag, checked around every wait, and the descriptor of the
// socket in use. The exit status is 2 for a bad command line, 1 when an image, the log or the
// connection fails, and 0 otherwise, a stop by signal included.
constexpr char kUsage[] =
    "usage: ekestrel-vcard [options] IMAGE PORT\n"
    "       ekestrel-vcard --help | --version\n"
    "  Serves the card image (JSON) to the vpcd reader listening on 127.0.0.1:PORT.\n"
    "  --log FILE            log every message and event to FILE (\"-\": stderr)\n"
    "  --remove-after N      pull the card out in the middle of command N+1\n"
    "  --reinsert-after MS   then put it back, freshly reset, MS milliseconds later;\n"
    "                        with --then: the pause before each next card (default 0)\n"
    "  --then IMAGE          once the card has left, insert a card of this image (repeatable:\n"
    "                        the images follow one another, each once)\n"
    "  --later IMAGE         a hostile card with two faces: from its second selection of the\n"
    "                        application on, the first card answers with this image's files\n"
    "  --leave-idle MS       take the card out when MS milliseconds pass without a command\n"
    "                        after its first one\n"
    "  --connect-timeout MS  give up when vpcd does not listen in time (default 30000)\n"
    "  --no-tcp-tuning       leave Nagle and delayed acknowledgements on (measurements)\n";

// In the int32_t fields -1 stands for an option that was not given; the parser accepts no negative
// numbers, so the two cannot be confused.
struct Options {
  bool help = false;
  bool version = false;
  std::string imagePath;
  uint16_t port = 0;
  std::string logPath;
  int32_t removeAfter = -1;
  int32_t reinsertAfterMs = -1;
  int32_t connectTimeoutMs = 30000;
  std::vector<std::string> nextImagePaths;
  std::string laterImagePath;
  int32_t leaveWhenIdleMs = -1;
  bool tuneTcp = true;
};

volatile std::sig_atomic_t stopRequested = 0;
// -1 while no connection is being served, which tells the handler that there is nothing to shut
// down.
volatile std::sig_atomic_t servedSocket = -1;

// Shutting the socket down wakes a blocked receive, which then sees the end of the connection.
void onStopSignal(int) {
  // Set before the shutdown, so that serve finds the flag when the woken receive returns.
  stopRequested = 1;
  const int socket = servedSocket;
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a pause in the connect retry must end at once
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Accepts decimal text that is a number from end to end: "12x" stops before its end and "" has no
// digits, so both fail. On failure value may already have been changed, so callers use it only
// after true.
bool parseInteger(const char* text, int64_t low, int64_t high, int64_t& value) {
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end && value >= low && value <= high;
}

// Empty on success, else the complaint.
std::string parseOptions(int argc, char** argv, Options& options) {
  std::string positional[2];
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not see the value
    // as an option of its own. The target keeps its default when the value is missing or bad.
    auto number = [&](int64_t low, int64_t high, int32_t& target) -> std::string {
      int64_t value = 0;
      if (i + 1 >= argc) return option + " needs a value";
      if (!parseInteger(argv[++i], low, high, value)) return "bad value for " + option;
      target = static_cast<int32_t>(value);
      return {};
    };
    std::string complaint;
    // Help and version return at once, so they work without IMAGE and PORT, and whatever follows
    // them is not checked.
    if (option == "--help") {
      options.help = true;
      return {};
    } else if (option == "--version") {
      options.version = true;
      return {};
    } else if (option == "--log") {
      if (i + 1 >= argc) return "--log needs a file";
      options.logPath = argv[++i];
    } else if (option == "--remove-after") {
      complaint = number(0, INT32_MAX, options.removeAfter);
    } else if (option == "--reinsert-after") {
      complaint = number(0, INT32_MAX, options.reinsertAfterMs);
    } else if (option == "--connect-timeout") {
      complaint = number(0, INT32_MAX, options.connectTimeoutMs);
    } else if (option == "--then") {
      if (i + 1 >= argc) return "--then needs an image";
      options.nextImagePaths.emplace_back(argv[++i]);
    } else if (option == "--later") {
      if (i + 1 >= argc) return "--later needs an image";
      options.laterImagePath = argv[++i];
    } else if (option == "--leave-idle") {
      complaint = number(0, INT32_MAX, options.leaveWhenIdleMs);
    } else if (option == "--no-tcp-tuning") {
      // A lone "-" is not taken for an option and counts as a positional argument.
      options.tuneTcp = false;
    } else if (option.size() > 1 && option[0] == '-') {
      return "unknown option " + option;
    } else if (positionals < 2) {
      positional[positionals++] = option;
    } else {
      return "too many arguments";
    }
    // Only the options that take a number set this; the others return their complaint directly.
    if (!complaint.empty()) return complaint;
  }
  if (positionals != 2) return "IMAGE and PORT are required";
  int64_t port = 0;
  if (!parseInteger(positional[1].c_str(), 1, 65535, port)) return "bad port " + positional[1];
  options.imagePath = positional[0];
  options.port = static_cast<uint16_t>(port);
  return {};
}

// Sleeps in short steps so that a stop request is not kept waiting.
void pause(int32_t milliseconds) {
  // A steady clock, so that setting the system time neither stretches nor cuts the pause.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopRequested && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The cards to serve: the first image's, then those of --then in turn.
std::vector<std::unique_ptr<cardsim::VirtualCard>> loadCards(const Options& options) {
  // All images are loaded before the first connection, so a bad one late in the sequence fails at
  // the start and not halfway through.
  std::vector<std::unique_ptr<cardsim::VirtualCard>> cards;
  cards.push_back(std::make_unique<cardsim::VirtualCard>(cardsim::loadImage(options.imagePath)));
  for (const std::string& path : options.nextImagePaths) {
    cards.push_back(std::make_unique<cardsim::VirtualCard>(cardsim::loadImage(path)));
  }
  return cards;
}

// Each turn of the loop is one insertion: connect, serve, disconnect, then choose what goes in
// next. A sequence moves on through cards, while a single card may go back in once. Returns the
// exit status.
int serve(const Options& options, std::vector<std::unique_ptr<cardsim::VirtualCard>>& cards,
          std::FILE* log) {
  // Declared before twoFaced, which is built on it, and so destroyed after it.
  std::unique_ptr<cardsim::VirtualCard> laterFace;
  std::unique_ptr<cardsim::TwoFacedCard> twoFaced;
  if (!options.laterImagePath.empty()) {
    laterFace = std::make_unique<cardsim::VirtualCard>(cardsim::loadImage(options.laterImagePath));
    twoFaced = std::make_unique<cardsim::TwoFacedCard>(*cards[0], *laterFace);
  }
  bool reinserted = false;
  size_t current = 0;
  for (;;) {
    cardsim::VirtualCard& card = *cards[current];
    // The second face belongs to the first insertion of the first card; any later insertion serves
    // the plain card.
    cardsim::SimulatedCard& served =
        twoFaced && current == 0 && !reinserted ? static_cast<cardsim::SimulatedCard&>(*twoFaced)
                                                 : card;
    // A new link for every insertion: connecting stands for putting the card in, closing for
    // taking it out.
    vcard::VpcdLink link;
    std::string error;
    if (!link.connect(options.port, std::chrono::milliseconds(options.connectTimeoutMs),
                      options.tuneTcp, &stopRequested, error)) {
      // A stop during the retries also makes connect fail, but it is a normal end and prints no
      // error.
      if (stopRequested) return 0;
      std::fprintf(stderr, "ekestrel-vcard: %s\n", error.c_str());
      return 1;
    }
    // A signal from here on finds the descriptor and shuts it down itself; the check below covers
    // one that came earlier, when the handler still saw -1.
    servedSocket = link.socket();
    if (stopRequested) shutdown(link.socket(), SHUT_RDWR);  // the signal came before the store

    vcard::ServeOptions serveOptions;
    // Only the first insertion is cut short; a card put back or a later one of the sequence stays
    // until something else ends its session.
    serveOptions.removeAfter = reinserted || current > 0 ? -1 : options.removeAfter;
    serveOptions.leaveWhenIdleMs = options.leaveWhenIdleMs;
    serveOptions.log = log;
    const vcard::SessionEnd end = vcard::serveCard(link, served, serveOptions);
    // Cleared before the close, because the system may reuse the number and the handler would then
    // shut down some other socket.
    servedSocket = -1;
    link.close();

    if (end == vcard::SessionEnd::kVpcdClosed || stopRequested) return 0;
    if (cards.size() > 1) {
      // With three cards current goes 0, 1, 2 and the program ends when it reaches 3, before any
      // pause.
      if (++current == cards.size()) return 0;  // each card of a sequence goes in once
      // Without --reinsert-after the value is -1, which here means no pause.
      pause(std::max(options.reinsertAfterMs, 0));
      if (stopRequested) return 0;
      continue;
    }
    // A card goes back in once at most, so that a card that keeps failing cannot loop.
    if (options.reinsertAfterMs < 0 || reinserted) return 0;
    pause(options.reinsertAfterMs);
    if (stopRequested) return 0;
    // serveCard can end a session by its own count or idle time without the card knowing, so a
    // card that is not marked as removed just gets a reset.
    if (card.removed()) {
      card.reinsert();
    } else {
      card.reset();
    }
    reinserted = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string complaint = parseOptions(argc, argv, options);
  if (!complaint.empty()) {
    std::fprintf(stderr, "ekestrel-vcard: %s\n%s", complaint.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("ekestrel-vcard %s\n", EKESTREL_VERSION);
    return 0;
  }
  try {
    std::vector<std::unique_ptr<cardsim::VirtualCard>> cards = loadCards(options);
    std::FILE* log = nullptr;
    // "-" selects stderr, and an empty path leaves log null, which turns logging off.
    if (options.logPath == "-") {
      log = stderr;
    } else if (!options.logPath.empty()) {
      // Appends, so the log of an earlier run is kept.
      log = std::fopen(options.logPath.c_str(), "a");
      if (!log) {
        std::fprintf(stderr, "ekestrel-vcard: cannot open %s: %s\n", options.logPath.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
    // Installed only now, so a signal while the images load still ends the process in the default
    // way.
    installStopHandler();
    const int status = serve(options, cards, log);
    // stderr was not opened here and must stay usable, so only a file of our own is closed.
    if (log && log != stderr) std::fclose(log);
    return status;
  } catch (const std::exception& error) {
    // The image errors name their file, which may be any of the sequence.
    std::fprintf(stderr, "ekestrel-vcard: %s\n", error.what());
    return 1;
  }
}

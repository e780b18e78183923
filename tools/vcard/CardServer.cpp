// SPDX-License-Identifier: Apache-2.0
#include "vcard/CardServer.h"

#include <chrono>
#include <string>

namespace vcard {

namespace {

// Runs the session of one card: serveCard takes messages from the link in turn, answers one-byte
// control codes through handleControl and passes longer messages to the card as commands. The
// count of answered commands and the time of the last one decide when the card leaves, either in
// the middle of an exchange or after a quiet spell. The link stays open on return, and the result
// tells the caller whether the card or vpcd ended the session. EventLog records the traffic and
// does nothing without a file.
class EventLog {
 public:
  explicit EventLog(std::FILE* file) : file_(file) {}

  void bytes(const char* direction, const ByteVector& data) const {
    if (!file_) return;
    std::string line = direction;
    for (const uint8_t byte : data) {
      static const char kDigits[] = "0123456789ABCDEF";
      line += ' ';
      // High nibble first: 0xA4 is written as A4.
      line += kDigits[byte >> 4];
      line += kDigits[byte & 0x0F];
    }
    write(line);
  }

  void event(const std::string& text) const {
    if (file_) write("# " + text);
  }

 private:
  // Flushed per line, so that a test reading the log sees every exchange even after a kill.
  void write(const std::string& line) const {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

  std::FILE* file_;
};

// Answers a control code; false when the answer could not be sent.
// pcscd asks for the ATR on every presence poll; only the first answer of a session is logged.
bool handleControl(uint8_t code, VpcdLink& link, cardsim::SimulatedCard& card,
                   const EventLog& log, bool& atrLogged) {
  // The power codes and reset all reset the card and send nothing back; kGetAtr is the one code
  // that gets an answer.
  switch (code) {
    case kPowerOff:
    case kPowerOn:
    case kReset:
      log.event(code == kPowerOff ? "power off" : code == kPowerOn ? "power on" : "reset");
      card.reset();
      return true;
    case kGetAtr: {
      const ByteVector atr = card.atr();
      if (!atrLogged) log.bytes("ATR", atr);
      atrLogged = true;
      return link.send(atr);
    }
    default:
      log.event("unknown control code " + std::to_string(code) + " ignored");
      return true;
  }
}

// True when the card has been left alone long enough to be taken out.
bool idleLongEnough(VpcdLink& link, const ServeOptions& options, int32_t answered,
                    std::chrono::steady_clock::time_point lastCommand) {
  // Before its first answer the card stays in, however long the reader takes to send a command.
  if (options.leaveWhenIdleMs < 0 || answered == 0) return false;
  const auto deadline = lastCommand + std::chrono::milliseconds(options.leaveWhenIdleMs);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Waits just for what is left of the time: with a limit of 500 ms and the last command 480 ms
  // ago, 20 ms. A control code also ends the wait, but it does not move lastCommand, so the next
  // call goes on with the same deadline.
  return left.count() <= 0 || !link.waitForMessage(left);
}

}  // namespace

SessionEnd serveCard(VpcdLink& link, cardsim::SimulatedCard& card, const ServeOptions& options) {
  const EventLog log(options.log);
  int32_t answered = 0;
  bool atrLogged = false;
  auto lastCommand = std::chrono::steady_clock::now();
  ByteVector message;
  for (;;) {
    if (idleLongEnough(link, options, answered, lastCommand)) {
      log.event("card taken out after " + std::to_string(answered) + " commands and " +
                std::to_string(options.leaveWhenIdleMs) + " ms without one");
      return SessionEnd::kCardRemoved;
    }
    if (!link.receive(message)) break;
    if (message.empty()) {
      log.event("empty message ignored");
      continue;
    }
    if (message.size() == 1) {
      if (!handleControl(message[0], link, card, log, atrLogged)) return SessionEnd::kVpcdClosed;
      continue;
    }
    log.bytes(">", message);
    // With removeAfter 2 the third command is logged and left unanswered. The default of -1 never
    // matches, since answered starts at 0.
    if (card.removed() || answered == options.removeAfter) {
      log.event("card pulled out after " + std::to_string(answered) + " commands");
      return SessionEnd::kCardRemoved;
    }
    const ByteVector response = card.transmit(message, card.preferredProtocol());
    if (response.empty()) {
      log.event("no answer: card pulled out after " + std::to_string(answered) + " commands");
      return SessionEnd::kCardRemoved;
    }
    ++answered;
    // Set for answered commands alone, so presence polls cannot keep an idle card in the reader.
    lastCommand = std::chrono::steady_clock::now();
    log.bytes("<", response);
    if (!link.send(response)) return SessionEnd::kVpcdClosed;
    // The card may have left while it handled this command; its last response has still been sent.
    if (card.removed()) {
      log.event("card pulled out after " + std::to_string(answered) + " commands");
      return SessionEnd::kCardRemoved;
    }
  }
  log.event("vpcd closed the connection");
  return SessionEnd::kVpcdClosed;
}

}  // namespace vcard

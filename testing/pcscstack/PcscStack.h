// SPDX-License-Identifier: Apache-2.0
#pragma once

// The real PC/SC stack for tests: a private pcscd with vpcd virtual readers, and ekestrel-vcard
// programs serving card images into them. Everything runs on 127.0.0.1 and every process it
// starts is stopped by its process id when the stack is stopped or destroyed.
//
// Each virtual reader entry gives pcscd two readers: "<name> 00 00" served on the entry's port
// and "<name> 00 01" on the port after it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pcscstack/ChildProcess.h"

namespace pcscstack {

struct Result {
  bool ok = true;
  std::string message;  // why not, when not ok

  static Result failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

struct StartResult {
  enum Outcome { kStarted, kUnavailable, kFailed };
  Outcome outcome = kFailed;
  std::string message;
};

struct CardOptions {
  int32_t removeAfter = -1;      // pull the card out in the middle of command removeAfter + 1
  int32_t reinsertAfterMs = -1;  // then put a fresh card back after this pause
  bool tuneTcp = true;           // false only to measure what TCP_NODELAY/TCP_QUICKACK save
  int32_t leaveWhenIdleMs = -1;  // take the card out when it had no command for this long
  std::vector<std::string> thenImages;  // once the card has left, these follow one by one
  std::string laterImage;  // a card with two faces: this image from its second session on
};

struct StackPrograms {
  std::string pcscd;          // empty: look in the usual places
  std::string vpcdDriver;     // empty: look in the usual places
  std::string cardProgram;    // empty: the ekestrel-vcard of this build
  std::string loopbackShim;   // empty: the shim of this build
  bool isolate = true;        // false: pcscd shares the machine's namespaces, as where none
                              // can be made (then it cannot run beside another pcscd)
};

constexpr auto kDefaultWait = std::chrono::seconds(10);

class PcscStack {
 public:
  explicit PcscStack(StackPrograms programs = {});
  ~PcscStack();
  PcscStack(const PcscStack&) = delete;
  PcscStack& operator=(const PcscStack&) = delete;

  // The PC/SC name of slot 0 or 1 of a virtual reader entry.
  static std::string readerName(const std::string& friendlyName, int slot);

  // Adds a virtual reader entry before start(); port 0 picks two free ports. Returns the port of
  // slot 0 (slot 1 is served on the next one).
  uint16_t addReader(const std::string& friendlyName, uint16_t port = 0);

  // Writes the configuration, starts pcscd and waits until it lists every configured reader.
  // kUnavailable: this machine cannot run the stack (no pcscd or driver; without namespaces of
  // its own, a pcscd not started by us is running; pcscd refused to start); kFailed: the stack
  // itself misbehaved.
  StartResult start(std::chrono::milliseconds wait = kDefaultWait);

  // Starts a card program serving the image into a reader and waits until pcscd shows the card.
  Result insertCard(const std::string& reader, const std::string& imagePath,
                    const CardOptions& options = {},
                    std::chrono::milliseconds wait = kDefaultWait);
  // The same without waiting, for cards that are pulled out at once.
  Result startCardProgram(const std::string& reader, const std::string& imagePath,
                          const CardOptions& options = {});
  // Stops the reader's card program and waits until pcscd shows the reader empty.
  Result removeCard(const std::string& reader, std::chrono::milliseconds wait = kDefaultWait);
  // Removes the card and inserts it again with the same image and options.
  Result restartCard(const std::string& reader, std::chrono::milliseconds wait = kDefaultWait);

  // Waits until pcscd shows a card in the reader (or shows it empty).
  Result waitForCard(const std::string& reader, bool present,
                     std::chrono::milliseconds wait = kDefaultWait) const;
  // Readers as pcscd lists them now.
  Result listReaders(std::vector<std::string>& names) const;
  // Every reader the configuration gives, slot 0 and slot 1 of each entry.
  std::vector<std::string> configuredReaders() const;
  uint16_t portOf(const std::string& reader) const;

  // The APDU log of the reader's card program and pcscd's own output, as far as written.
  std::string cardLog(const std::string& reader) const;
  std::string pcscdLog() const;
  const std::string& directory() const { return directory_; }
  bool running() const { return pcscd_ != nullptr; }
  // Every process the stack has started and not yet stopped: pcscd first, then card programs.
  std::vector<pid_t> processIds() const;

  // Stops every card program, then pcscd, each by its process id.
  void stop();

  // The PC/SC service going away and coming back, as when its last reader is unplugged:
  // stopPcscd stops the card programs and pcscd but keeps the configuration, the cards' images
  // and options, and the machine-wide lock; restartPcscd starts pcscd again with the same
  // configuration (the same reader names), waits until it lists them, and serves every card
  // again as it was served before.
  Result stopPcscd();
  Result restartPcscd(std::chrono::milliseconds wait = kDefaultWait);
  // Programs that ended abnormally: crashed, failed, or pcscd ending before it was stopped.
  // Card programs that end with 0 on their own (a pulled card) are normal.
  std::vector<std::string> problems() const { return problems_; }

 private:
  struct Entry {
    std::string friendlyName;
    uint16_t port;
  };
  struct Card {
    std::string imagePath;
    CardOptions options;
    std::string logPath;
    std::unique_ptr<ChildProcess> process;
  };

  std::string writeConfiguration(const std::string& driver) const;
  // Starts pcscd on the written configuration and waits until it lists every configured reader.
  StartResult launchPcscd(std::chrono::milliseconds wait);
  void stopCard(const std::string& reader, Card& card);
  void noteEnd(const std::string& what, ChildProcess& process, bool cardProgram);
  std::string tail(const std::string& path) const;

  StackPrograms programs_;
  std::string directory_;
  std::vector<Entry> entries_;
  std::map<std::string, Card> cards_;
  std::unique_ptr<ChildProcess> pcscd_;
  std::string configuration_;  // the readers folder pcscd reads, once written
  std::vector<std::string> problems_;
  std::shared_ptr<void> machineLock_;  // held from start() to stop()
  bool isolated_ = false;              // pcscd runs in namespaces of its own
};

// Why no stack can be started here (no pcscd, no vpcd driver; without namespaces of its own, a
// pcscd not ours running), or empty when nothing is in the way.
std::string stackUnavailableReason(const StackPrograms& programs = {});

// The pcscd program the stack would run; empty when there is none.
std::string locatePcscd(const StackPrograms& programs = {});

// The machine-wide lock that stacks of all build folders take in turn, held until the last copy
// is dropped; one hold per process. Null when another process kept it for minutes.
std::shared_ptr<void> holdMachineLock();

// Under CI=true a stack that cannot run is a failure, not a skip.
bool unavailableStackFails();

}  // namespace pcscstack

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A place of its own for the stack's pcscd, so that it runs beside any other pcscd of the
// machine: its own mount namespace, where /run/pcscd is a private folder of the test process (the
// pid file and socket of another pcscd are never seen, let alone removed), and its own network
// namespace, where the virtual readers' ports cannot meet anything else. Without root a user
// namespace gives the rights to make both. Clients reach that pcscd through the socket in the
// private folder, named by PCSCLITE_CSOCK_NAME, which pcsc-lite's client library reads.

#include <sys/types.h>

#include <string>

namespace pcscstack {

// What a child does between fork and exec. Everything is prepared before the fork, since only
// async-signal-safe calls may follow it.
class Isolation {
 public:
  // New mount and network namespaces, /run/pcscd replaced by `runFolder`, loopback up.
  static Isolation create(const std::string& runFolder);
  // The network namespace (and the user namespace, without root) of a process made by create().
  static Isolation join(pid_t process);

  // Async-signal-safe. 0, or the errno of the step that failed, named in `step`.
  int enter(const char** step) const;

 private:
  enum class Mode { kCreate, kJoin };
  Mode mode_ = Mode::kCreate;
  bool userNamespace_ = false;
  std::string runFolder_;
  std::string uidMap_, gidMap_;
  std::string joinUser_, joinNet_;
};

// Empty when this process can give pcscd namespaces of its own, else why not (tried once).
std::string isolationProblem();

// The folder that is /run/pcscd for the stacks of this process, created on first use, and the
// socket clients connect to (the value of PCSCLITE_CSOCK_NAME).
std::string privateRunFolder();
std::string privateSocketPath();

}  // namespace pcscstack

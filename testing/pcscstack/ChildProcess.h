// SPDX-License-Identifier: Apache-2.0
#pragma once

// A program started by a test and stopped by its process id, never by name.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pcscstack {

class Isolation;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `arguments` (the first is the program's path) with stdout and stderr appended to
  // `outputPath` and `extraEnvironment` ("NAME=value") added to this process's environment.
  // The child is sent SIGTERM if the test process dies first, and enters `isolation` (when given)
  // before the program starts. Empty on success, else why not.
  std::string start(const std::vector<std::string>& arguments, const std::string& outputPath,
                    const std::vector<std::string>& extraEnvironment = {},
                    const Isolation* isolation = nullptr);

  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended.
  bool running();
  // True when the child ended before stop() asked it to.
  bool endedOnItsOwn() const { return endedOnItsOwn_; }
  // The waitpid status once the child has ended.
  std::optional<int> status() const { return status_; }
  // For messages: "exited with 0", "killed by signal 9", "running".
  std::string describeEnd() const;

  // SIGTERM, then SIGKILL once the grace period is over; always reaps.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  bool reap(bool wait);

  pid_t pid_ = -1;
  std::optional<int> status_;
  bool endedOnItsOwn_ = false;
};

}  // namespace pcscstack

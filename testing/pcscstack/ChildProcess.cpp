// SPDX-License-Identifier: Apache-2.0
#include "pcscstack/ChildProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "pcscstack/Isolation.h"

// Starts a program with fork and exec, appends its output to a file and follows it by process id
// until it is reaped. start() builds the argument and environment arrays in the parent, runChild()
// uses them in the child, and a close-on-exec pipe tells the parent whether the start failed.
// reap() is the one place that calls waitpid; it stores the result in status_, which running(),
// stop() and describeEnd() go by.
extern char** environ;

namespace pcscstack {

namespace {

// The pointers refer into the strings themselves, so `texts` must outlive them unchanged. execve
// needs the null at the end.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child sends back when it could not start the program. The step is a string literal,
// at the same address in both processes.
struct StartFailure {
  int error = 0;
  const char* step = nullptr;  // null: exec itself
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void runChild(pid_t parent, int output, int errorPipe, char** argv, char** envp,
                           const Isolation* isolation) {
  // Comes before the parent check: a parent that died between fork and this call sends no signal,
  // but getppid() then names another process and the child leaves.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  StartFailure failure;
  if (isolation && (failure.error = isolation->enter(&failure.step)) != 0) {
    ssize_t ignored = write(errorPipe, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  // The copies made by dup2 lack the close-on-exec flag and stay open in the program, while
  // `output` and `errorPipe` close at exec.
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) dup2(devNull, STDIN_FILENO);
  execve(argv[0], argv, envp);
  failure.error = errno;
  ssize_t ignored = write(errorPipe, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

}  // namespace

// The source is left with pid -1, so its destructor's stop() does not signal the child that now
// belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      endedOnItsOwn_(other.endedOnItsOwn_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child already held here must end first, or its pid would be lost and nobody would reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    endedOnItsOwn_ = other.endedOnItsOwn_;
  }
  return *this;
}

std::string ChildProcess::start(const std::vector<std::string>& arguments,
                                const std::string& outputPath,
                                const std::vector<std::string>& extraEnvironment,
                                const Isolation* isolation) {
  stop();
  // reap() returns at once while a status is stored, so the old one must go before a new child is
  // followed.
  status_.reset();
  endedOnItsOwn_ = false;
  if (arguments.empty()) return "no program given";

  std::vector<std::string> argumentCopy = arguments;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& extra : extraEnvironment) {
      // The name keeps its '=': "PATH=/x" gives "PATH=", which replaces PATH but not PATHS.
      const std::string name = extra.substr(0, extra.find('=') + 1);
      replaced = replaced || text.compare(0, name.size(), name) == 0;
    }
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> argv = pointersTo(argumentCopy);
  std::vector<char*> envp = pointersTo(environment);

  const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (output < 0) return "cannot open " + outputPath + ": " + std::strerror(errno);
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    close(output);
    return std::string("pipe: ") + std::strerror(errno);
  }

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) runChild(parent, output, errorPipe[1], argv.data(), envp.data(), isolation);
  // Saved at once, since the close calls below may change errno.
  const int forkError = errno;
  close(output);
  // With this end left open here, the read below would never see the end of the pipe after a
  // successful exec.
  close(errorPipe[1]);
  if (child < 0) {
    close(errorPipe[0]);
    return std::string("fork: ") + std::strerror(forkError);
  }
  pid_ = child;

  // The pipe closes at exec; a failure arrives through it only when the start failed.
  StartFailure failure;
  ssize_t got;
  do {
    got = read(errorPipe[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    // The child exits with 127 right after its write, so this blocking wait is short.
    reap(true);
    pid_ = -1;
    if (failure.step) {
      return std::string("no private namespace (") + failure.step + ": " +
             std::strerror(failure.error) + ")";
    }
    return "cannot run " + arguments[0] + ": " + std::strerror(failure.error);
  }
  return {};
}

bool ChildProcess::reap(bool wait) {
  if (pid_ < 0 || status_) return true;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  // ECHILD means there is no such child left to wait for; -1 is stored for the unknown status, and
  // describeEnd() shows it as "ended with status -1".
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    status_ = done == pid_ ? status : -1;
    return true;
  }
  return false;
}

bool ChildProcess::running() {
  if (pid_ < 0) return false;
  // stop() calls this before it sends SIGTERM, so an earlier end is marked here, while the reap()
  // calls inside stop() leave the flag alone.
  if (!status_ && reap(false)) endedOnItsOwn_ = true;
  return !status_;
}

std::string ChildProcess::describeEnd() const {
  if (pid_ < 0 && !status_) return "not started";
  if (!status_) return "running";
  if (WIFEXITED(*status_)) return "exited with " + std::to_string(WEXITSTATUS(*status_));
  if (WIFSIGNALED(*status_)) return "killed by signal " + std::to_string(WTERMSIG(*status_));
  return "ended with status " + std::to_string(*status_);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0 || !running()) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught or ignored, so the wait after it may block.
  if (!status_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
}

}  // namespace pcscstack

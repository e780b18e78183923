// SPDX-License-Identifier: Apache-2.0
#include "pcscstack/Isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pcscstack/ChildProcess.h"

namespace fs = std::filesystem;

namespace pcscstack {

namespace {

// Chooses the private pcscd socket path while the program starts, and gives child processes
// namespaces of their own or those of another process. create() and join() prepare every string in
// the parent; enter() runs in the child after fork and only passes them to system calls. The
// socket path fixes the run folder too, which is its parent folder. isolationProblem() tries the
// whole sequence once on a trivial program and keeps the answer.
constexpr char kSocketVariable[] = "PCSCLITE_CSOCK_NAME";
constexpr char kSystemRunFolder[] = "/run/pcscd";
constexpr char kSocketName[] = "pcscd.comm";

// Root makes the namespaces itself; anyone else first needs a user namespace to hold the rights.
bool needsUserNamespace() { return geteuid() != 0; }

// The text goes out in a single write because the kernel takes a uid or gid map in one piece and
// only once. A short write is reported as EIO.
int writeAll(const char* path, const std::string& text) {
  const int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return errno;
  const ssize_t written = write(file, text.data(), text.size());
  const int error = written == static_cast<ssize_t>(text.size()) ? 0 : (written < 0 ? errno : EIO);
  close(file);
  return error;
}

// A new network namespace starts with its loopback interface down. The flags are read first so
// that IFF_UP is added to those already set.
int bringLoopbackUp() {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return errno;
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", 3);
  int error = 0;
  if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
    error = errno;
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(probe, SIOCSIFFLAGS, &request) != 0) error = errno;
  }
  close(probe);
  return error;
}

int joinNamespace(const std::string& path, int type) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return errno;
  // With `type` given, setns refuses a file that belongs to another kind of namespace.
  const int error = setns(file, type) == 0 ? 0 : errno;
  close(file);
  return error;
}

// Chosen when the program starts, before any PC/SC call: pcsc-lite's client library reads the
// variable once and keeps the name. A value set by a parent (ekestrel-stackrun for its command)
// is kept.
const std::string& chosenSocketPath() {
  static const std::string path = [] {
    if (const char* given = std::getenv(kSocketVariable)) return std::string(given);
    const fs::path folder =
        fs::temp_directory_path() / ("ekestrel-pcscd-" + std::to_string(getpid()));
    const std::string socket = (folder / kSocketName).string();
    setenv(kSocketVariable, socket.c_str(), 0);
    static const pid_t owner = getpid();
    static const std::string ownFolder = folder.string();
    // atexit takes a plain function, so the lambda cannot capture and reads the two statics. The
    // owner check keeps a forked copy of this process from deleting a folder still in use.
    std::atexit([] {
      std::error_code ignored;
      if (getpid() == owner) fs::remove_all(ownFolder, ignored);
    });
    return socket;
  }();
  return path;
}

// Initialising this constant is what makes the choice happen at program start.
[[maybe_unused]] const bool kSocketChosen = !chosenSocketPath().empty();

}  // namespace

Isolation Isolation::create(const std::string& runFolder) {
  Isolation isolation;
  isolation.mode_ = Mode::kCreate;
  isolation.userNamespace_ = needsUserNamespace();
  isolation.runFolder_ = runFolder;
  // For user 1000 this is "0 1000 1": id 0 inside stands for 1000 outside, for one id. It is built
  // here because an unmapped process in a new user namespace no longer sees its real id.
  isolation.uidMap_ = "0 " + std::to_string(geteuid()) + " 1\n";
  isolation.gidMap_ = "0 " + std::to_string(getegid()) + " 1\n";
  return isolation;
}

Isolation Isolation::join(pid_t process) {
  Isolation isolation;
  isolation.mode_ = Mode::kJoin;
  isolation.userNamespace_ = needsUserNamespace();
  // The paths, such as /proc/1234/ns/net, are opened later in the child, so the process must still
  // be alive then.
  const std::string base = "/proc/" + std::to_string(process) + "/ns/";
  isolation.joinUser_ = base + "user";
  isolation.joinNet_ = base + "net";
  return isolation;
}

int Isolation::enter(const char** step) const {
  int error = 0;
  // Returns true on failure, so a chain of steps stops at the first one that fails and `error`
  // holds its code.
  auto failed = [&](const char* what, int code) {
    *step = what;
    error = code;
    return code != 0;
  };
  if (mode_ == Mode::kJoin) {
    // The user namespace comes first, as joining it gives the rights needed to join the network
    // namespace it owns.
    if (userNamespace_ && failed("joining the user namespace", joinNamespace(joinUser_, CLONE_NEWUSER))) {
      return error;
    }
    failed("joining the network namespace", joinNamespace(joinNet_, CLONE_NEWNET));
    return error;
  }

  // When CLONE_NEWUSER is among the flags, the kernel makes that namespace first and the other two
  // belong to it.
  const int flags = CLONE_NEWNS | CLONE_NEWNET | (userNamespace_ ? CLONE_NEWUSER : 0);
  if (failed("unshare", unshare(flags) == 0 ? 0 : errno)) return error;
  // The order matters: without privileges the kernel refuses gid_map until setgroups is denied.
  if (userNamespace_ && (failed("/proc/self/setgroups", writeAll("/proc/self/setgroups", "deny")) ||
                         failed("/proc/self/uid_map", writeAll("/proc/self/uid_map", uidMap_)) ||
                         failed("/proc/self/gid_map", writeAll("/proc/self/gid_map", gidMap_)))) {
    return error;
  }
  // Mounts made here must not travel back into the machine's namespace.
  if (failed("making the mounts private",
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno)) {
    return error;
  }
  if (access(kSystemRunFolder, F_OK) != 0) {
    // No /run/pcscd on the machine: a private /run to make it in.
    if (failed("mounting a private /run",
               mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0 ? 0 : errno) ||
        failed("creating /run/pcscd", mkdir(kSystemRunFolder, 0755) == 0 ? 0 : errno)) {
      return error;
    }
  }
  // Comes after the mounts are private and the target exists, because a bind mount needs an
  // existing folder to cover.
  if (failed("mounting the private folder on /run/pcscd",
             mount(runFolder_.c_str(), kSystemRunFolder, nullptr, MS_BIND, nullptr) == 0 ? 0 : errno)) {
    return error;
  }
  failed("bringing up the loopback interface", bringLoopbackUp());
  return error;
}

std::string privateSocketPath() { return chosenSocketPath(); }

std::string privateRunFolder() {
  const std::string folder = fs::path(chosenSocketPath()).parent_path().string();
  // A folder left from an earlier call is fine; the check below decides whether it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Only a real folder of our own, never a link someone else put there.
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid()) {
    return {};
  }
  return folder;
}

std::string isolationProblem() {
  static const std::string problem = []() -> std::string {
    const std::string folder = privateRunFolder();
    if (folder.empty()) return "no private folder " + fs::path(chosenSocketPath()).parent_path().string();
    const Isolation isolation = Isolation::create(folder);
    ChildProcess probe;
    // Goes through the same start() and enter() as the real pcscd, so a kernel or container that
    // forbids any step shows up here with that step's name.
    const std::string error = probe.start({"/bin/true"}, "/dev/null", {}, &isolation);
    probe.stop();
    return error;
  }();
  return problem;
}

}  // namespace pcscstack

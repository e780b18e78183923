// SPDX-License-Identifier: Apache-2.0
#include "pcscstack/PcscStack.h"

#include "pcscstack/Isolation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace pcscstack {

namespace {

// Runs a real pcscd with virtual readers for tests and puts cards in them by starting one card
// program per reader slot. Readers are added first; start() then takes the machine lock, checks
// that a stack can run, writes the reader configuration and calls launchPcscd(), which polls until
// the configured readers are listed. Cards come and go as their processes start and stop.
// stopCard() and both stop methods use noteEnd(), which collects abnormal ends in problems_.
// stopPcscd() keeps cards, configuration and lock for restartPcscd(), while stop() gives up the
// cards and the lock.
constexpr char kPcscdSocket[] = "/run/pcscd/pcscd.comm";
// Stacks of test runs in several build folders take turns: without namespaces only one pcscd
// can run, and stacks of older checkouts count every pcscd of the machine.
constexpr char kMachineLock[] = "/tmp/ekestrel-pcscstack.lock";
constexpr auto kMachineLockWait = std::chrono::minutes(5);
constexpr auto kPollPause = std::chrono::milliseconds(20);
// readerName() adds six characters, so the longest full name has 106.
constexpr size_t kMaxFriendlyNameLength = 100;  // pcsc-lite keeps reader names below 128 bytes

const char* const kPcscdCandidates[] = {"/usr/sbin/pcscd", "/usr/local/sbin/pcscd", "/sbin/pcscd"};
const char* const kVpcdCandidates[] = {
    "/usr/lib/pcsc/drivers/serial/libifdvpcd.so",
    "/usr/lib/x86_64-linux-gnu/pcsc/drivers/serial/libifdvpcd.so",
    "/usr/local/lib/pcsc/drivers/serial/libifdvpcd.so",
};

// A path chosen by the caller is used or refused, with no fallback to the candidates, so a
// mistyped path does not quietly test another program. Otherwise the first existing candidate
// wins.
template <size_t N>
std::string firstExisting(const std::string& chosen, const char* const (&candidates)[N]) {
  if (!chosen.empty()) return fs::exists(chosen) ? chosen : std::string();
  for (const char* candidate : candidates) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

// Gives empty text when the file cannot be read. Reading to the end of the stream also suits /proc
// files, which report a size of 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Port 42000 becomes "0xA410".
std::string hexPort(uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", port);
  return text;
}

std::string pcscError(const char* call, LONG result) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: 0x%08lX", call, static_cast<unsigned long>(result));
  return text;
}

// Tells only about this moment, because the probe gives the port back on return. When no socket
// can be made the port counts as taken.
bool portFree(uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return free;
}

// A running (not zombie) pcscd process other than ours, by /proc; 0 when there is none.
pid_t otherPcscd(pid_t ours) {
  std::error_code error;  // processes come and go while the list is read
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename();
    // Process folders in /proc have names made of digits only; the others, such as "self", are
    // skipped before std::stol sees them.
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ours) continue;
    std::string comm = readFile(entry.path() / "comm");
    // The kernel ends the name with a newline. A process that has gone meanwhile gives empty text
    // and is skipped here too.
    if (comm != "pcscd\n") continue;
    // "pid (comm) S ...": the state follows the closing parenthesis.
    const std::string stat = readFile(entry.path() / "stat");
    // Searched from the end because a process name may itself contain ')'. In "812 (pcscd) Z 1" it
    // is found at 10 and the state at 12.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    return pid;
  }
  return 0;
}

// True when some process listens on pcscd's socket (pcscd, or systemd holding it for one),
// found without connecting, so that a socket-activated daemon is not started by the check.
bool someoneListensOnPcscdSocket() {
  std::istringstream table(readFile("/proc/net/unix"));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refCount, protocol, flags, type, state, inode, path;
    fields >> slot >> refCount >> protocol >> flags >> type >> state >> inode >> path;
    // The bit marks a listening socket. Connections accepted from it carry the same path without
    // the bit, and sockets with no name leave `path` empty.
    constexpr unsigned long kAcceptingConnections = 0x10000;
    if (path == kPcscdSocket && (std::stoul(flags, nullptr, 16) & kAcceptingConnections)) {
      return true;
    }
  }
  return false;
}

std::string defaultCardProgram() {
#ifdef EK_VCARD_PROGRAM
  return EK_VCARD_PROGRAM;
#else
  return {};
#endif
}

std::string defaultLoopbackShim() {
#ifdef EK_LOOPBACK_SHIM
  return EK_LOOPBACK_SHIM;
#else
  return {};
#endif
}

// Owns one PC/SC context for the length of a scope. handle() is of use only when result() is
// SCARD_S_SUCCESS, and only then is the context released.
class Context {
 public:
  Context() { result_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_); }
  ~Context() {
    if (result_ == SCARD_S_SUCCESS) SCardReleaseContext(handle_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  LONG result() const { return result_; }
  SCARDCONTEXT handle() const { return handle_; }

 private:
  SCARDCONTEXT handle_ = 0;
  LONG result_;
};

// Two names come out as "A 00 00", "A 00 01" with their quotes; an empty list gives the word none,
// so that messages still read well.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text.empty() ? "none" : text;
}

}  // namespace

std::string locatePcscd(const StackPrograms& programs) {
  return firstExisting(programs.pcscd, kPcscdCandidates);
}

// Only the exact value "true" counts; "1" or "TRUE" does not.
bool unavailableStackFails() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Empty when a stack can run. Installed files are checked first, then namespaces; the search for
// another pcscd matters only when /run/pcscd has to be shared.
std::string stackUnavailableReason(const StackPrograms& programs) {
  if (locatePcscd(programs).empty()) {
    return "no pcscd program (package pcscd)";
  }
  if (firstExisting(programs.vpcdDriver, kVpcdCandidates).empty()) {
    return "no vpcd reader driver libifdvpcd.so (package vsmartcard-vpcd)";
  }
  const std::string isolation =
      programs.isolate ? isolationProblem() : "no private namespace (not asked for)";
  if (isolation.empty()) return {};  // a private pcscd meets no other one
  // Without namespaces of its own the stack's pcscd shares /run/pcscd with the machine's.
  const std::string without = "pcscd gets " + isolation + ", and ";
  // No process has id 0, so nothing is left out of the search.
  if (const pid_t other = otherPcscd(0)) {
    return without + "a pcscd not started by this test is running (pid " + std::to_string(other) +
           "); only one pcscd can run and it is left alone";
  }
  // Needed beside the process check, because systemd can hold the socket while no pcscd runs.
  if (someoneListensOnPcscdSocket()) {
    return without + "something already listens on " + kPcscdSocket +
           " (a system pcscd or its socket unit); it is left alone";
  }
  return {};
}

PcscStack::PcscStack(StackPrograms programs) : programs_(std::move(programs)) {
  if (programs_.cardProgram.empty()) programs_.cardProgram = defaultCardProgram();
  if (programs_.loopbackShim.empty()) programs_.loopbackShim = defaultLoopbackShim();
  // mkdtemp writes the real name over the X characters in place, so `pattern` is the folder's path
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "ekestrel-stack-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  directory_ = pattern;
}

PcscStack::~PcscStack() {
  // The processes must end before the folder goes, since their logs and the driver copies live in
  // it.
  stop();
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

std::string PcscStack::readerName(const std::string& friendlyName, int slot) {
  return friendlyName + (slot == 0 ? " 00 00" : " 00 01");
}

uint16_t PcscStack::addReader(const std::string& friendlyName, uint16_t port) {
  if (pcscd_) throw std::logic_error("readers are added before the stack starts");
  // A quote or line break would end the FRIENDLYNAME value early in the configuration file.
  if (friendlyName.empty() || friendlyName.size() > kMaxFriendlyNameLength ||
      friendlyName.find_first_of("\"\n\r") != std::string::npos) {
    throw std::invalid_argument("unusable reader name \"" + friendlyName + "\"");
  }
  // Readers are found by name in portOf() and cards_, so a second one of the same name could not
  // be told apart.
  for (const Entry& entry : entries_) {
    if (entry.friendlyName == friendlyName) {
      throw std::invalid_argument("reader name \"" + friendlyName + "\" given twice");
    }
  }
  if (port == 0) {
    // Spread the search by process id so that stacks of parallel builds rarely meet.
    uint16_t candidate = static_cast<uint16_t>(42000 + (getpid() % 1000) * 16);
    auto taken = [this](uint16_t p) {
      for (const Entry& entry : entries_) {
        // Each reader uses its port and the next one. With an entry at 42000, the candidates
        // 41999, 42000 and 42001 would overlap it.
        if (p == entry.port || p == entry.port + 1 || p + 1 == entry.port) return true;
      }
      return false;
    };
    // taken() is needed beside portFree(): ports given to earlier readers are not bound until
    // pcscd runs, so a probe would find them free.
    for (int tries = 0; taken(candidate) || !portFree(candidate) || !portFree(candidate + 1);
         ++tries) {
      if (tries == 10000) throw std::runtime_error("no two free ports on 127.0.0.1");
      candidate = static_cast<uint16_t>(candidate + 2);
      // Past 65000 the search goes on from 20000, well before the 16-bit port could overflow.
      if (candidate < 20000 || candidate > 65000) candidate = 20000;
    }
    port = candidate;
  }
  entries_.push_back({friendlyName, port});
  return port;
}

// Both slots of a reader are listed, since the driver offers two for each entry. launchPcscd()
// waits for exactly these names.
std::vector<std::string> PcscStack::configuredReaders() const {
  std::vector<std::string> names;
  for (const Entry& entry : entries_) {
    names.push_back(readerName(entry.friendlyName, 0));
    names.push_back(readerName(entry.friendlyName, 1));
  }
  return names;
}

uint16_t PcscStack::portOf(const std::string& reader) const {
  for (const Entry& entry : entries_) {
    for (int slot = 0; slot < 2; ++slot) {
      if (readerName(entry.friendlyName, slot) == reader) {
        // The second slot listens one port higher: a reader at 42000 has its slot 1 at 42001.
        return static_cast<uint16_t>(entry.port + slot);
      }
    }
  }
  // Zero means unknown reader, and startCardProgram() checks for it.
  return 0;
}

// Returns the folder of the written files, or an error message; start() tells them apart by
// testing whether the text names a folder.
std::string PcscStack::writeConfiguration(const std::string& driver) const {
  const fs::path readers = fs::path(directory_) / "readers";
  fs::create_directories(readers);
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The driver keeps its connections in globals indexed by slot, so two entries sharing one
    // loaded copy would serve the same two ports; each further entry gets a copy of its own.
    std::string library = driver;
    if (i > 0) {
      library = (fs::path(directory_) / ("libifdvpcd-" + std::to_string(i) + ".so")).string();
      // Overwriting lets the same stack start again after stop(), when the copies from the first
      // start are still in its folder.
      fs::copy_file(driver, library, fs::copy_options::overwrite_existing);
    }
    std::ofstream file(readers / ("reader-" + std::to_string(i)));
    // For port 42000 the device is /dev/null:0xA410 and the channel 0xA410. The driver serves its
    // first slot there and the second on the next port.
    file << "FRIENDLYNAME \"" << entries_[i].friendlyName << "\"\n"
         << "DEVICENAME   /dev/null:" << hexPort(entries_[i].port) << "\n"
         << "LIBPATH      " << library << "\n"
         << "CHANNELID    " << hexPort(entries_[i].port) << "\n";
    if (!file) return "cannot write " + (readers / ("reader-" + std::to_string(i))).string();
  }
  return readers.string();
}

// Stacks of one process share the same hold, and the lock is released when the last of them drops
// its pointer. Null means the lock file could not be opened or the wait ran out.
std::shared_ptr<void> holdMachineLock() {
  // One hold for the whole process: flock locks of two descriptors of one process exclude each
  // other as well.
  static std::mutex mutex;
  // Weak, so that this static does not keep the lock for the life of the process.
  static std::weak_ptr<void> current;
  std::lock_guard<std::mutex> guard(mutex);
  if (std::shared_ptr<void> held = current.lock()) return held;
  // Close-on-exec matters here: a flock lock lasts while any copy of the descriptor is open, so a
  // started pcscd that inherited it would keep the lock after this process let go.
  const int descriptor = open(kMachineLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kMachineLockWait;
  // Tried without blocking so that the deadline can be checked between attempts.
  while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      close(descriptor);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Closing the descriptor gives the lock back.
  std::shared_ptr<void> held(new int(descriptor), [](void* owned) {
    int* held = static_cast<int*>(owned);
    close(*held);
    delete held;
  });
  current = held;
  return held;
}

StartResult PcscStack::start(std::chrono::milliseconds wait) {
  if (pcscd_) return {StartResult::kFailed, "the stack is already running"};
  if (entries_.empty()) return {StartResult::kFailed, "no reader configured"};
  // Taken before the checks below, so that the pcscd of another test run has ended before
  // stackUnavailableReason() looks for one.
  if (!machineLock_) machineLock_ = holdMachineLock();
  if (!machineLock_) {
    // Both failures of holdMachineLock() give null; trying the access again tells a file that
    // cannot be opened from a wait that ran out.
    if (access(kMachineLock, R_OK | W_OK) != 0) {
      return {StartResult::kUnavailable,
              std::string("cannot open ") + kMachineLock + ": " + std::strerror(errno)};
    }
    return {StartResult::kUnavailable,
            std::string("another test stack held ") + kMachineLock + " for too long"};
  }
  const std::string reason = stackUnavailableReason(programs_);
  if (!reason.empty()) return {StartResult::kUnavailable, reason};
  // isolationProblem() keeps its first answer, so asking again here costs nothing and agrees with
  // the check above.
  isolated_ = programs_.isolate && isolationProblem().empty();
  // pcsc-lite's clients find the socket by this variable; without namespaces, the usual one.
  setenv("PCSCLITE_CSOCK_NAME", isolated_ ? privateSocketPath().c_str() : kPcscdSocket, 1);
  // Checked here because the dynamic loader only warns about a missing preload and runs the
  // program anyway, and the driver would then listen on every interface.
  if (!fs::exists(programs_.loopbackShim)) {
    return {StartResult::kFailed, "no loopback shim at \"" + programs_.loopbackShim + "\""};
  }

  const std::string configuration =
      writeConfiguration(firstExisting(programs_.vpcdDriver, kVpcdCandidates));
  // Anything that is not a folder is the error message of writeConfiguration().
  if (!fs::is_directory(configuration)) return {StartResult::kFailed, configuration};
  configuration_ = configuration;
  return launchPcscd(wait);
}

// Used by the first start and by restartPcscd(), so it relies on configuration_ and isolated_
// being set already. The wait limits only the time for the readers to appear.
StartResult PcscStack::launchPcscd(std::chrono::milliseconds wait) {
  pcscd_ = std::make_unique<ChildProcess>();
  const std::string logPath = directory_ + "/pcscd.log";
  // Built before the fork in start(), and passed on only when the stack is isolated.
  const Isolation isolation = Isolation::create(privateRunFolder());
  const std::string error =
      pcscd_->start({locatePcscd(programs_), "--foreground", "--config", configuration_}, logPath,
                    {"LD_PRELOAD=" + programs_.loopbackShim}, isolated_ ? &isolation : nullptr);
  if (!error.empty()) {
    pcscd_.reset();
    return {StartResult::kUnavailable, error};
  }

  const std::vector<std::string> expected = configuredReaders();
  std::vector<std::string> listed;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked in each round so that a pcscd that dies early is reported with its log at once instead
    // of after the full wait.
    if (!pcscd_->running()) {
      const std::string why = "pcscd ended at once (" + pcscd_->describeEnd() + "): " + tail(logPath);
      pcscd_.reset();
      return {StartResult::kUnavailable, why};
    }
    // Until pcscd accepts clients listReaders() fails, which just means another round. Readers
    // beyond the expected ones do not matter.
    if (listReaders(listed) &&
        std::all_of(expected.begin(), expected.end(), [&listed](const std::string& name) {
          return std::find(listed.begin(), listed.end(), name) != listed.end();
        })) {
      return {StartResult::kStarted, {}};
    }
    std::this_thread::sleep_for(kPollPause);
  }
  // The message is put together before stop(), which ends pcscd. As stop() also gives up the lock,
  // restartPcscd() refuses to run after this failure.
  const std::string why = "pcscd did not list " + joined(expected) + " in time; it lists " +
                          joined(listed) + "; log: " + tail(logPath);
  stop();
  return {StartResult::kFailed, why};
}

Result PcscStack::listReaders(std::vector<std::string>& names) const {
  names.clear();
  const Context context;
  if (context.result() != SCARD_S_SUCCESS) {
    return Result::failure(pcscError("SCardEstablishContext", context.result()));
  }
  // The first call asks only for the size, the second fills a buffer of that size. If a reader is
  // added in between, the second call may fail and the caller can try again.
  DWORD size = 0;
  LONG result = SCardListReaders(context.handle(), nullptr, nullptr, &size);
  // No readers is a success with an empty list, not an error.
  if (result == SCARD_E_NO_READERS_AVAILABLE) return {};
  if (result != SCARD_S_SUCCESS) return Result::failure(pcscError("SCardListReaders", result));
  std::string multiString(size, '\0');
  result = SCardListReaders(context.handle(), nullptr, multiString.data(), &size);
  if (result != SCARD_S_SUCCESS) return Result::failure(pcscError("SCardListReaders", result));
  multiString.resize(std::min<size_t>(size, multiString.size()));
  // The names are each ended by a null, with one more null after the last. "R 00 00" and "R 00 01"
  // take 17 bytes: the names start at 0 and 8, and the empty one at 16 ends the loop.
  for (size_t start = 0; start < multiString.size();) {
    const size_t end = multiString.find('\0', start);
    const std::string name = multiString.substr(start, end - start);
    if (name.empty()) break;
    names.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

Result PcscStack::waitForCard(const std::string& reader, bool present,
                              std::chrono::milliseconds wait) const {
  const Context context;
  if (context.result() != SCARD_S_SUCCESS) {
    return Result::failure(pcscError("SCardEstablishContext", context.result()));
  }
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  // With this state the first call reports the current one at once instead of waiting for a
  // change.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const LONG result =
        SCardGetStatusChange(context.handle(), static_cast<DWORD>(std::max<long>(left.count(), 0)),
                             &state, 1);
    const DWORD seen = state.dwEventState;
    // A mute card is in the reader but did not answer the reset, so it does not count as present.
    const bool usableCard = (seen & SCARD_STATE_PRESENT) && !(seen & SCARD_STATE_MUTE);
    // Tested before the timeout, so a state reached in the last round still counts.
    if (result == SCARD_S_SUCCESS && (present ? usableCard : (seen & SCARD_STATE_EMPTY) != 0)) {
      return {};
    }
    if (result == SCARD_E_TIMEOUT || left.count() <= 0) {
      char text[160];
      std::snprintf(text, sizeof text, "\"%s\" did not become %s in time (state 0x%lX)",
                    reader.c_str(), present ? "present" : "empty",
                    static_cast<unsigned long>(seen));
      return Result::failure(text);
    }
    if (result != SCARD_S_SUCCESS) {
      return Result::failure(pcscError("SCardGetStatusChange", result) + " on \"" + reader + "\"");
    }
    // The state just seen becomes the one to compare with, so the next call blocks until something
    // differs. Without this the loop would spin on the same answer.
    state.dwCurrentState = seen & ~SCARD_STATE_CHANGED;
  }
}

Result PcscStack::startCardProgram(const std::string& reader, const std::string& imagePath,
                                   const CardOptions& options) {
  if (!pcscd_) return Result::failure("the stack is not running");
  const uint16_t port = portOf(reader);
  if (port == 0) return Result::failure("no configured reader \"" + reader + "\"");
  auto found = cards_.find(reader);
  // The old program must end first, because a slot serves one card at a time.
  if (found != cards_.end()) stopCard(reader, found->second);

  Card& card = cards_[reader];
  card.imagePath = imagePath;
  card.options = options;
  // Named by port, such as card-42001.log, since a reader name may hold characters unfit for a
  // file name.
  card.logPath = directory_ + "/card-" + std::to_string(port) + ".log";
  std::vector<std::string> arguments = {programs_.cardProgram, "--log", card.logPath};
  // A negative number leaves the option out; 0 is a real value and is passed on.
  if (options.removeAfter >= 0) {
    arguments.insert(arguments.end(), {"--remove-after", std::to_string(options.removeAfter)});
  }
  if (options.reinsertAfterMs >= 0) {
    arguments.insert(arguments.end(),
                     {"--reinsert-after", std::to_string(options.reinsertAfterMs)});
  }
  if (!options.tuneTcp) arguments.push_back("--no-tcp-tuning");
  if (options.leaveWhenIdleMs >= 0) {
    arguments.insert(arguments.end(), {"--leave-idle", std::to_string(options.leaveWhenIdleMs)});
  }
  for (const std::string& image : options.thenImages) {
    arguments.insert(arguments.end(), {"--then", image});
  }
  if (!options.laterImage.empty()) arguments.insert(arguments.end(), {"--later", options.laterImage});
  // The image and the port are positional and follow all the options.
  arguments.insert(arguments.end(), {imagePath, std::to_string(port)});
  card.process = std::make_unique<ChildProcess>();
  // The card program connects to vpcd inside pcscd's network namespace.
  const Isolation besidePcscd = Isolation::join(pcscd_->pid());
  const std::string error =
      card.process->start(arguments, directory_ + "/card-" + std::to_string(port) + ".out", {},
                          isolated_ ? &besidePcscd : nullptr);
  if (!error.empty()) {
    // Without a process the entry would make removeCard() and cardLog() act as if a card program
    // had served this reader.
    cards_.erase(reader);
    return Result::failure(error);
  }
  return {};
}

// Success means the card is usable in the reader, not merely that its program runs. After a
// timeout the program stays in cards_ and keeps running until it is removed, replaced or stopped.
Result PcscStack::insertCard(const std::string& reader, const std::string& imagePath,
                             const CardOptions& options, std::chrono::milliseconds wait) {
  Result started = startCardProgram(reader, imagePath, options);
  if (!started) return started;
  Result present = waitForCard(reader, true, wait);
  if (!present) {
    Card& card = cards_[reader];
    present.message += "; card program " + card.process->describeEnd() + ": " +
                       tail(directory_ + "/card-" + std::to_string(portOf(reader)) + ".out");
  }
  return present;
}

Result PcscStack::removeCard(const std::string& reader, std::chrono::milliseconds wait) {
  auto found = cards_.find(reader);
  if (found == cards_.end()) return Result::failure("no card program serves \"" + reader + "\"");
  // The entry stays in cards_ without a process, so cardLog() can still read the log and
  // restartCard() still knows the image.
  stopCard(reader, found->second);
  return waitForCard(reader, false, wait);
}

Result PcscStack::restartCard(const std::string& reader, std::chrono::milliseconds wait) {
  auto found = cards_.find(reader);
  if (found == cards_.end()) return Result::failure("no card program serves \"" + reader + "\"");
  // Copied, because startCardProgram() writes its arguments back into this same entry.
  const std::string imagePath = found->second.imagePath;
  const CardOptions options = found->second.options;
  Result removed = removeCard(reader, wait);
  if (!removed) return removed;
  return insertCard(reader, imagePath, options, wait);
}

std::string PcscStack::cardLog(const std::string& reader) const {
  auto found = cards_.find(reader);
  return found == cards_.end() ? std::string() : readFile(found->second.logPath);
}

// Cards whose program was stopped keep an entry without a process and are left out.
std::vector<pid_t> PcscStack::processIds() const {
  std::vector<pid_t> ids;
  if (pcscd_) ids.push_back(pcscd_->pid());
  for (const auto& [reader, card] : cards_) {
    if (card.process) ids.push_back(card.process->pid());
  }
  return ids;
}

std::string PcscStack::pcscdLog() const { return readFile(directory_ + "/pcscd.log"); }

std::string PcscStack::tail(const std::string& path) const {
  const std::string text = readFile(path);
  constexpr size_t kTail = 1500;
  // A log of 1600 bytes gives "..." and its last 1500; one of 1500 or less is given whole.
  return text.size() <= kTail ? text : "..." + text.substr(text.size() - kTail);
}

void PcscStack::noteEnd(const std::string& what, ChildProcess& process, bool cardProgram) {
  // Called for its effect: it reaps a process that is already dead, so endedOnItsOwn() is settled
  // before stop() sends a signal.
  process.running();
  const bool ownEnd = process.endedOnItsOwn();
  process.stop();
  const std::optional<int> status = process.status();
  const bool cleanExit = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  const bool stoppedByTerm = status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM;
  // A card program may end by itself (its card was pulled), pcscd may not.
  const bool normal = ownEnd ? (cardProgram && cleanExit) : (cleanExit || stoppedByTerm);
  if (!normal) {
    problems_.push_back(what + " " + (ownEnd ? "ended on its own: " : "stopped: ") +
                        process.describeEnd());
  }
}

void PcscStack::stopCard(const std::string& reader, Card& card) {
  if (card.process) noteEnd("ekestrel-vcard for \"" + reader + "\"", *card.process, true);
  card.process.reset();
}

void PcscStack::stop() {
  // Cards go before pcscd; otherwise they would lose their connection and might be noted as having
  // ended on their own.
  for (auto& [reader, card] : cards_) stopCard(reader, card);
  cards_.clear();
  if (pcscd_) noteEnd("pcscd", *pcscd_, false);
  pcscd_.reset();
  // Released last, so that a waiting test run does not start while this pcscd is still alive. A
  // second call finds nothing left and does no harm.
  machineLock_.reset();
}

Result PcscStack::stopPcscd() {
  if (!pcscd_) return Result::failure("the stack is not running");
  // Ends the programs but keeps the entries, from which restartPcscd() puts the cards back.
  for (auto& [reader, card] : cards_) stopCard(reader, card);
  noteEnd("pcscd", *pcscd_, false);
  pcscd_.reset();
  return {};
}

Result PcscStack::restartPcscd(std::chrono::milliseconds wait) {
  if (pcscd_) return Result::failure("pcscd is still running");
  // stop() drops the lock, and configuration_ is empty until start() has got as far as launching
  // pcscd.
  if (!machineLock_ || configuration_.empty()) return Result::failure("the stack was stopped");
  const StartResult started = launchPcscd(wait);
  if (started.outcome != StartResult::kStarted) return Result::failure(started.message);
  for (auto& [reader, card] : cards_) {
    const std::string imagePath = card.imagePath;
    const CardOptions options = card.options;
    // insertCard() finds the reader's entry already there, so nothing is added to cards_ during
    // the loop. It may erase the entry when the program cannot start, but then the loop ends at
    // once.
    Result inserted = insertCard(reader, imagePath, options, wait);
    if (!inserted) return inserted;
  }
  return {};
}

}  // namespace pcscstack

// SPDX-License-Identifier: Apache-2.0
// CPU use of a watch that waits: ekestrel-read --watch (and python -m ekestrel --watch when a
// Python with the package is named) on a private pcscd with vpcd readers, once waiting for a
// card in an empty reader and once waiting for a card that was read to leave. For each it prints
// the watch's CPU time and wake-ups per second of waiting, and pcscd's CPU time meanwhile.
//   ekestrel_watch_idle [--seconds N] [--python PATH]
// Exit status 0 when measured, 1 on failure, 3 when no PC/SC stack can run here.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pcscstack/ChildProcess.h"
#include "pcscstack/PcscStack.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kFriendlyName[] = "Kestrel Watch Idle";
constexpr auto kSettle = std::chrono::seconds(2);  // start-up and the first read are not waiting

struct Usage {
  double cpuSeconds = 0;   // user and system time
  long wakeUps = 0;        // voluntary context switches: how often it slept and woke
};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// CPU time and wake-ups (voluntary context switches: it slept and was woken) of the process
// and all its threads, from /proc: schedstat counts nanoseconds on the CPU.
Usage usageOf(pid_t pid) {
  Usage usage;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    std::istringstream schedstat(readText((it->path() / "schedstat").string()));
    unsigned long long nanoseconds = 0;
    schedstat >> nanoseconds;
    usage.cpuSeconds += static_cast<double>(nanoseconds) / 1e9;
    std::istringstream status(readText((it->path() / "status").string()));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        usage.wakeUps += std::stol(line.substr(24));
      }
    }
  }
  return usage;
}

struct Measurement {
  double seconds;
  Usage watch;
  Usage pcscd;
};

Measurement measure(pcscstack::PcscStack& stack, const std::vector<std::string>& command,
                    int seconds) {
  pcscstack::ChildProcess watch;
  const std::string error = watch.start(command, stack.directory() + "/watch.out",
                                        {std::string("EKESTREL_LIBRARY=") + EKESTREL_LIBRARY_PATH});
  if (!error.empty()) throw std::runtime_error(error);
  std::this_thread::sleep_for(kSettle);
  const pid_t pcscd = stack.processIds().front();
  const Usage watchBefore = usageOf(watch.pid()), pcscdBefore = usageOf(pcscd);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage watchAfter = usageOf(watch.pid()), pcscdAfter = usageOf(pcscd);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (!watch.running()) {
    throw std::runtime_error("the watch ended: " + readText(stack.directory() + "/watch.out"));
  }
  watch.stop();
  return {elapsed,
          {watchAfter.cpuSeconds - watchBefore.cpuSeconds,
           watchAfter.wakeUps - watchBefore.wakeUps},
          {pcscdAfter.cpuSeconds - pcscdBefore.cpuSeconds,
           pcscdAfter.wakeUps - pcscdBefore.wakeUps}};
}

void print(const char* what, const Measurement& m) {
  std::printf("%-54s %7.3f ms/s (%6.4f %%) %5.1f wake-ups/s   pcscd %6.3f ms/s\n", what,
              1000 * m.watch.cpuSeconds / m.seconds, 100 * m.watch.cpuSeconds / m.seconds,
              static_cast<double>(m.watch.wakeUps) / m.seconds,
              1000 * m.pcscd.cpuSeconds / m.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::string python;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--python") == 0 && i + 1 < argc) {
      python = argv[++i];
    } else {
      std::fprintf(stderr, "usage: ekestrel_watch_idle [--seconds N] [--python PATH]\n");
      return 1;
    }
  }
  try {
    pcscstack::PcscStack stack;
    stack.addReader(kFriendlyName);
    const pcscstack::StartResult started = stack.start();
    if (started.outcome == pcscstack::StartResult::kUnavailable) {
      std::fprintf(stderr, "ekestrel_watch_idle: no PC/SC stack here: %s\n",
                   started.message.c_str());
      return 3;
    }
    if (started.outcome != pcscstack::StartResult::kStarted) {
      throw std::runtime_error(started.message);
    }
    const std::string withCard = pcscstack::PcscStack::readerName(kFriendlyName, 0);
    const std::string empty = pcscstack::PcscStack::readerName(kFriendlyName, 1);
    const pcscstack::Result inserted =
        stack.insertCard(withCard, std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
    if (!inserted) throw std::runtime_error(inserted.message);

    std::printf("waiting %d s each, after %lld s to settle; pcscd polls its readers itself\n",
                seconds, static_cast<long long>(kSettle.count()));
    struct Program {
      const char* name;
      std::vector<std::string> command;
    };
    std::vector<Program> programs = {{"ekestrel-read --watch", {EK_READ_PROGRAM, "--watch"}}};
    if (!python.empty()) {
      programs.push_back({"python -m ekestrel --watch", {python, "-m", "ekestrel", "--watch"}});
    }
    for (const Program& program : programs) {
      std::vector<std::string> emptyReader = program.command;
      emptyReader.insert(emptyReader.end(), {"--reader", empty});
      print((std::string(program.name) + ", an empty reader").c_str(),
            measure(stack, emptyReader, seconds));
      print((std::string(program.name) + ", both readers, one card read").c_str(),
            measure(stack, program.command, seconds));
    }
    stack.stop();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ekestrel_watch_idle: %s\n", error.what());
    return 1;
  }
}

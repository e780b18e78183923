// SPDX-License-Identifier: Apache-2.0
// ekestrel-stackrun: runs one command while a private pcscd with a virtual reader serves card
// images, for tests written in other languages (Python, C#, Pascal, shell) that go through the
// real PC/SC stack.
//
//   ekestrel-stackrun [--reader NAME] [--card IMAGE [--then IMAGE]... [--leave-idle MS]
//                     [--reinsert-after MS]] -- COMMAND [ARGUMENT]...
//
// --then, --leave-idle and --reinsert-after go to ekestrel-vcard: cards that follow one another,
// each taken out when it had no command for MS milliseconds.
// The command finds the reader's PC/SC name in EKESTREL_TEST_READER ("NAME 00 00"; slot 00 01
// stays empty) and the stack's folder in EKESTREL_TEST_STACK. The exit status is the command's;
// 77 when the stack cannot run here (1 under CI=true, where that is a failure), 1 when the stack
// misbehaves.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "pcscstack/PcscStack.h"

extern char** environ;

namespace {

constexpr int kSkipped = 77;

struct Options {
  std::string reader = "eKestrel Test Reader";
  std::string card;  // empty: the reader starts empty
  pcscstack::CardOptions cardOptions;
  std::vector<std::string> command;
};

int usage(const char* why) {
  std::cerr << "ekestrel-stackrun: " << why << "\n"
            << "usage: ekestrel-stackrun [--reader NAME] [--card IMAGE [--then IMAGE]...\n"
            << "         [--leave-idle MS] [--reinsert-after MS]] -- COMMAND [ARGUMENT]...\n";
  return 2;
}

bool parse(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return false;
    if (option == "--reader") {
      options.reader = argv[++i];
    } else if (option == "--card") {
      options.card = argv[++i];
    } else if (option == "--then") {
      options.cardOptions.thenImages.emplace_back(argv[++i]);
    } else if (option == "--leave-idle" || option == "--reinsert-after") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || value < 0 || value > INT32_MAX) return false;
      (option == "--leave-idle" ? options.cardOptions.leaveWhenIdleMs
                                : options.cardOptions.reinsertAfterMs) = static_cast<int32_t>(value);
    } else {
      return false;
    }
  }
  for (++i; i < argc; ++i) options.command.emplace_back(argv[i]);
  return !options.command.empty();
}

// Runs the command in the foreground with the stack's variables; its exit status, or 128 plus
// the signal that ended it.
int runCommand(const std::vector<std::string>& command) {
  std::vector<char*> arguments;
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t child = 0;
  const int error = posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ);
  if (error != 0) {
    std::cerr << "ekestrel-stackrun: cannot run " << command[0] << ": " << std::strerror(error)
              << "\n";
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return usage("wrong command line");
  pcscstack::PcscStack stack;
  stack.addReader(options.reader);
  const pcscstack::StartResult started = stack.start();
  if (started.outcome != pcscstack::StartResult::kStarted) {
    std::cerr << "ekestrel-stackrun: the PC/SC stack cannot run: " << started.message << "\n";
    if (started.outcome == pcscstack::StartResult::kFailed) return 1;
    return pcscstack::unavailableStackFails() ? 1 : kSkipped;
  }
  const std::string reader = pcscstack::PcscStack::readerName(options.reader, 0);
  if (!options.card.empty()) {
    const pcscstack::Result inserted = stack.insertCard(reader, options.card, options.cardOptions);
    if (!inserted) {
      std::cerr << "ekestrel-stackrun: the card was not inserted: " << inserted.message << "\n";
      return 1;
    }
  }
  setenv("EKESTREL_TEST_READER", reader.c_str(), 1);
  setenv("EKESTREL_TEST_STACK", stack.directory().c_str(), 1);
  const int status = runCommand(options.command);
  stack.stop();
  for (const std::string& problem : stack.problems()) {
    std::cerr << "ekestrel-stackrun: " << problem << "\n";
  }
  return status != 0 ? status : (stack.problems().empty() ? 0 : 1);
}

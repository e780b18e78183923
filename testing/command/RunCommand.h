// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs a shell command as a user would and collects its standard output and exit status (POSIX
// only), for tests that start the programs.

#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>

namespace runcommand {

struct ProgramRun {
  int exitCode = -1;  // -1 when it did not end normally
  std::string out;
};

// command is a shell command line; the caller quotes its arguments.
inline ProgramRun run(const std::string& command) {
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// text in single quotes for the shell; a single quote inside is closed, escaped and reopened.
inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace runcommand
#endif

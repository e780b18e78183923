#pragma once

// Checks a JSON output of the programs against docs/card.schema.json, with the validator
// script (python3-jsonschema). Natively only: under Wine the same outputs are checked by the
// Linux run of the same tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace cardschema {

inline ::testing::AssertionResult matches(const std::string& json) {
#if defined(_WIN32)
  (void)json;
  return ::testing::AssertionSuccess();
#else
  char path[] = "/tmp/ekestrel-card-json-XXXXXX";
  const int descriptor = mkstemp(path);
  if (descriptor < 0) return ::testing::AssertionFailure() << "no temporary file";
  close(descriptor);
  std::ofstream(path, std::ios::binary) << json;
  const std::string command = std::string("python3 '") + EK_CARD_SCHEMA_VALIDATOR + "' '" +
                              EK_CARD_SCHEMA + "' '" + path + "' 2>&1";
  std::string report;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ::testing::AssertionFailure() << "cannot run " << command;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) report.append(buffer, n);
  const int status = pclose(pipe);
  std::remove(path);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "does not match docs/card.schema.json: " << report
                                       << "\n" << json;
#endif
}

}  // namespace cardschema

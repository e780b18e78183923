// SPDX-License-Identifier: Apache-2.0
#pragma once

// Checks a JSON output of the programs against docs/card.schema.json, with the validator
// script (python3-jsonschema). Natively only: under Wine the same outputs are checked by the
// Linux run of the same tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "RunCommand.h"

#if !defined(_WIN32)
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
  using runcommand::shellQuoted;
  const runcommand::ProgramRun check =
      runcommand::run("python3 " + shellQuoted(EK_CARD_SCHEMA_VALIDATOR) + " " +
                      shellQuoted(EK_CARD_SCHEMA) + " " + shellQuoted(path) + " 2>&1");
  std::remove(path);
  if (check.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "does not match docs/card.schema.json: " << check.out
                                       << "\n" << json;
#endif
}

}  // namespace cardschema

// SPDX-License-Identifier: Apache-2.0
#pragma once

// ekestrel-read as a function, so that tests can run it in a process whose PC/SC they control.

#include <ostream>
#include <string>
#include <vector>

#include "eKestrelCore.h"

namespace ekread {

// The exit statuses of eKestrelCore.h: with --verify, 0 is genuine, 3 not genuine, 4 unverified.
enum ExitCode : int {
  kExitSuccess = EKC_EXIT_SUCCESS,
  kExitFailure = EKC_EXIT_FAILURE,
  kExitUsage = EKC_EXIT_USAGE,
  kExitNotGenuine = EKC_EXIT_NOT_GENUINE,
  kExitUnverified = EKC_EXIT_UNVERIFIED
};

// args without the program name.
int runReader(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ekread

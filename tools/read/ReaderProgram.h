#pragma once

// ekestrel-read as a function, so that tests can run it in a process whose PC/SC they control.

#include <ostream>
#include <string>
#include <vector>

namespace ekread {

// kExitNotGenuine: --verify read the card, and a signature present is invalid or (with --trust)
// a certificate does not chain to the anchors.
enum ExitCode : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2, kExitNotGenuine = 3 };

// args without the program name.
int runReader(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The program's arguments as UTF-8, the encoding every other part of the tools works in.

#include <string>
#include <vector>

namespace ekconsole {

// The arguments after the program's name. Windows hands main its arguments in the ANSI code
// page, which cannot hold every file name, so there they are taken from the UTF-16 command
// line; elsewhere they are argv as it stands.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace ekconsole

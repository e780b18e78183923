// SPDX-License-Identifier: Apache-2.0
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ConsoleStreams.h"
#include "ReaderProgram.h"

// Sets up the console before any output, then exits with what runReader returns for the arguments.
int main(int argc, char** argv) {
  ekconsole::useUnicodeConsole();
  return ekread::runReader(ekconsole::utf8Arguments(argc, argv), std::cout, std::cerr);
}

// SPDX-License-Identifier: Apache-2.0
#include <iostream>

#include "CardImageTool.h"

// argv + 1 skips the program's name; the tool's result is the exit status.
int main(int argc, char** argv) {
  return cardimage::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

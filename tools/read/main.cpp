#include <iostream>
#include <string>
#include <vector>

#include "ReaderProgram.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ekread::runReader(args, std::cout, std::cerr);
}

// ekestrel_status_table: prints ekestrel-read's status table, one JSON object per line, so that
// bindings in other languages can check their copy of it against the program's own.
//   ekestrel_status_table           every code the table knows
//   ekestrel_status_table CODE...   these codes (decimal or 0x hex), known or not

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "StatusText.h"
#include "TextEncoding.h"

namespace {

void printStatus(int32_t code) {
  const ekread::StatusInfo info = ekread::statusInfo(code);
  std::cout << "{\"code\": " << static_cast<uint32_t>(code)
            << ", \"name\": " << ekread::jsonString(info.name)
            << ", \"explanation\": " << ekread::jsonString(info.explanation)
            << ", \"description\": " << ekread::jsonString(ekread::describeStatus(code)) << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    for (const ekread::StatusInfo& info : ekread::knownStatuses()) printStatus(info.code);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(argv[i], &end, 0);
    if (*argv[i] == '\0' || *end != '\0' || value > UINT32_MAX) {
      std::cerr << "ekestrel_status_table: not a status code: " << argv[i] << "\n";
      return 2;
    }
    printStatus(static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  return 0;
}

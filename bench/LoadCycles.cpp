// SPDX-License-Identifier: Apache-2.0
// Load, use and unload the shipped DLLs over and over, as plugin hosts and hosts that load a
// library per document do, and print the process's free thread-local storage slots, open
// handles and committed memory every 10,000 cycles. Asserts nothing; a figure that moves is a
// loss per loading. Windows only (run under Wine by scripts/bench-load-cycles).
//
//   ekestrel_load_cycles [CYCLES] [plain|throwing|both] [api|verify|both]
//
// Default: both kinds of both DLLs, EKESTREL_LOAD_CYCLES cycles each (100000 when unset).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "LoadCycles.h"
#include "LoadedLibrary.h"

namespace {

constexpr int32_t kReportEvery = 10000;

void printFigures(int32_t cycle, const ProcessFigures& figures) {
  std::printf("%9d %12d %12d %16lld\n", cycle, figures.freeTlsSlots, figures.openHandles,
              static_cast<long long>(figures.committedBytes));
  std::fflush(stdout);
}

const char* stepsOf(ShippedDll dll, CycleKind kind) {
  if (dll == ShippedDll::Api) {
    return kind == CycleKind::Plain ? "LoadLibrary, sdCleanup, FreeLibrary"
                                    : "LoadLibrary, full read, refused card, FreeLibrary";
  }
  return kind == CycleKind::Plain
             ? "LoadLibrary, trust set made and freed, FreeLibrary"
             : "LoadLibrary, sample checked, path that throws, FreeLibrary";
}

bool runKind(ShippedDll dll, CycleKind kind, int32_t cycles) {
  LoadCycles loadCycles;
  std::printf("\n%s, %s cycles (%s)\n%9s %12s %12s %16s\n", fileOf(dll), nameOf(kind),
              stepsOf(dll, kind), "cycle", "free TLS", "handles", "committed bytes");
  printFigures(0, processFigures());
  for (int32_t cycle = 1; cycle <= cycles; ++cycle) {
    const std::string problem = loadCycles.run(dll, kind);
    if (!problem.empty()) {
      std::printf("cycle %d: %s\n", cycle, problem.c_str());
      return false;
    }
    if (cycle % kReportEvery == 0 || cycle == cycles) printFigures(cycle, processFigures());
  }
  return true;
}

// The one value named, or both values for "both"; none for an unknown word.
template <typename Value>
std::vector<Value> choose(const char* word,
                          const std::vector<std::pair<const char*, Value>>& names) {
  std::vector<Value> chosen;
  for (const auto& [name, value] : names) {
    if (std::strcmp(word, "both") == 0 || std::strcmp(word, name) == 0) chosen.push_back(value);
  }
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fromEnvironment = std::getenv("EKESTREL_LOAD_CYCLES");
  const int32_t cycles = argc > 1             ? std::atoi(argv[1])
                         : fromEnvironment    ? std::atoi(fromEnvironment)
                                              : 100000;
  const std::vector<CycleKind> kinds =
      choose<CycleKind>(argc > 2 ? argv[2] : "both", {{"plain", CycleKind::Plain},
                                                       {"throwing", CycleKind::Throwing}});
  const std::vector<ShippedDll> dlls = choose<ShippedDll>(
      argc > 3 ? argv[3] : "both", {{"api", ShippedDll::Api}, {"verify", ShippedDll::Verify}});
  if (cycles <= 0 || kinds.empty() || dlls.empty()) {
    std::fprintf(stderr,
                 "usage: ekestrel_load_cycles [CYCLES] [plain|throwing|both] [api|verify|both]\n");
    return 2;
  }
  std::printf("%d-bit host, %d cycles per DLL and kind\n", static_cast<int>(sizeof(void*) * 8),
              cycles);
  for (ShippedDll dll : dlls) {
    for (CycleKind kind : kinds) {
      if (!runKind(dll, kind, cycles)) return 1;
    }
  }
  return 0;
}

// Load, use and unload the shipped DLL over and over, as plugin hosts and hosts that load a
// library per document do, and print the process's free thread-local storage slots, open
// handles and committed memory every 10,000 cycles. Asserts nothing; a figure that moves is a
// loss per loading. Windows only (run under Wine by scripts/bench-load-cycles).
//
//   ekestrel_load_cycles [CYCLES] [plain|throwing|both]
//
// Default: both kinds, EKESTREL_LOAD_CYCLES cycles each (100000 when unset).

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

bool runKind(CycleKind kind, int32_t cycles) {
  LoadCycles loadCycles;
  std::printf("\n%s cycles (%s)\n%9s %12s %12s %16s\n", nameOf(kind),
              kind == CycleKind::Plain ? "LoadLibrary, sdCleanup, FreeLibrary"
                                       : "LoadLibrary, full read, refused card, FreeLibrary",
              "cycle", "free TLS", "handles", "committed bytes");
  printFigures(0, processFigures());
  for (int32_t cycle = 1; cycle <= cycles; ++cycle) {
    const std::string problem = loadCycles.run(kind);
    if (!problem.empty()) {
      std::printf("cycle %d: %s\n", cycle, problem.c_str());
      return false;
    }
    if (cycle % kReportEvery == 0 || cycle == cycles) printFigures(cycle, processFigures());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fromEnvironment = std::getenv("EKESTREL_LOAD_CYCLES");
  const int32_t cycles = argc > 1             ? std::atoi(argv[1])
                         : fromEnvironment    ? std::atoi(fromEnvironment)
                                              : 100000;
  const char* which = argc > 2 ? argv[2] : "both";
  std::vector<CycleKind> kinds;
  if (std::strcmp(which, "both") == 0) {
    kinds = {CycleKind::Plain, CycleKind::Throwing};
  } else if (std::strcmp(which, "plain") == 0) {
    kinds = {CycleKind::Plain};
  } else if (std::strcmp(which, "throwing") == 0) {
    kinds = {CycleKind::Throwing};
  }
  if (cycles <= 0 || kinds.empty()) {
    std::fprintf(stderr, "usage: ekestrel_load_cycles [CYCLES] [plain|throwing|both]\n");
    return 2;
  }
  std::printf("%s, %d-bit host, %d cycles per kind\n", kLibraryFile,
              static_cast<int>(sizeof(void*) * 8), cycles);
  for (CycleKind kind : kinds) {
    if (!runKind(kind, cycles)) return 1;
  }
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// A host that loads a shipped DLL, uses it and unloads it, again and again: every loading must leave
// the process with as many free thread-local storage slots and open handles as before, and with
// its committed memory flat. Far more cycles than a process has TLS slots (1,084 under Wine),
// so that a runtime that keeps one per loading aborts here.

#include <gtest/gtest.h>

#include <iostream>
#include <tuple>

#include "LoadCycles.h"

namespace {

constexpr int32_t kCycles = 2000;
// The first cycles may grow the heap of the process (the fake's tables, Wine's loader).
constexpr int32_t kWarmUpCycles = 50;
// Committed memory moves in whole pages and heap segments; a loss of even 32 bytes per cycle
// exceeds this after the remaining cycles.
constexpr int64_t kCommittedSlack = 64 * 1024;

class LoadCyclesTest : public ::testing::TestWithParam<std::tuple<ShippedDll, CycleKind>> {};

TEST_P(LoadCyclesTest, LeaveSlotsHandlesAndMemoryAsTheyWere) {
  const auto [dll, kind] = GetParam();
  LoadCycles cycles;
  ProcessFigures afterWarmUp;
  int32_t cycle = 1;
  for (; cycle <= kCycles; ++cycle) {
    const std::string problem = cycles.run(dll, kind);
    if (!problem.empty()) {
      ADD_FAILURE() << "cycle " << cycle << ": " << problem;
      break;
    }
    if (cycle == kWarmUpCycles) afterWarmUp = processFigures();
  }
  const ProcessFigures last = processFigures();
  std::cout << fileOf(dll) << ", " << nameOf(kind) << " cycles: after " << kWarmUpCycles << ": "
            << describe(afterWarmUp) << "; after " << cycle - 1 << ": " << describe(last)
            << std::endl;
  EXPECT_EQ(last.freeTlsSlots, afterWarmUp.freeTlsSlots) << "thread-local storage slots lost";
  EXPECT_EQ(last.openHandles, afterWarmUp.openHandles) << "handles left open";
  EXPECT_LE(last.committedBytes - afterWarmUp.committedBytes, kCommittedSlack)
      << "committed memory grows";
}

INSTANTIATE_TEST_SUITE_P(
    DllsAndKinds, LoadCyclesTest,
    ::testing::Combine(::testing::Values(ShippedDll::Api, ShippedDll::Verify),
                       ::testing::Values(CycleKind::Plain, CycleKind::Throwing)),
    [](const auto& info) {
      const ShippedDll dll = std::get<0>(info.param);
      return std::string(dll == ShippedDll::Api ? "eKestrelAPI_" : "eKestrelVerify_") +
             nameOf(std::get<1>(info.param));
    });

}  // namespace

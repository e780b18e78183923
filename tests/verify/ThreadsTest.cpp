// SPDX-License-Identifier: Apache-2.0
// Threads that call eKestrelVerify at the same time, as its header allows with different trust
// sets: each sees its own results. Under Windows each call below throws and catches inside the
// DLL (the conversion of a path that is no UTF-8), so the DLL's record of the exceptions being
// handled must be one per thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "eKestrelVerify.h"

namespace {

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 3000;

TEST(VerifyThreads, CallsAtTheSameTimeEachGetTheirOwnAnswer) {
  std::atomic<int> wrongAnswers{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      EkvTrust* trust = nullptr;
      if (ekvTrustCreate(&trust) != EKV_OK) {
        ++wrongAnswers;
        return;
      }
      while (!go) std::this_thread::yield();
      for (int call = 0; call < kCallsPerThread; ++call) {
        int32_t added = -1;
        // Not found on Linux; on Windows the conversion fails before the file is looked for.
        const int32_t status = ekvTrustAddPath(trust, "no-such-anchors-\xC3\x28.pem", &added);
        if (status == EKV_OK || added != 0) ++wrongAnswers;
      }
      ekvTrustFree(trust);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
}

}  // namespace

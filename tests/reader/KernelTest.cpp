// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Kernel.h"

namespace {

using kernel::Handle;

// Checks the semaphore calls of the kernel layer: counting up to a maximum, refusing impossible
// counts, failing on null handles and waking a waiting thread. The class here owns one handle for
// the length of a test and closes it on destruction, skipping null because a refused creation
// leaves nothing to close. The tests read the count through waits with short or zero timeouts, and
// a wait that succeeds takes one from it.
class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum) : handle_(kernel::createSemaphore(initial, maximum)) {}
  ~Semaphore() {
    if (handle_ != nullptr) kernel::closeHandle(handle_);
  }
  Handle get() const { return handle_; }

 private:
  Handle handle_;
};

TEST(KernelTest, SemaphoreCountsUpToItsMaximum) {
  Semaphore semaphore(0, 2);
  ASSERT_NE(semaphore.get(), nullptr);
  EXPECT_EQ(kernel::waitForSingleObject(semaphore.get(), 0), kernel::kWaitTimeout);
  // A refused release must leave the count alone: were 0 + 3 cut down to 2, the release of 2 on
  // the next line would fail.
  EXPECT_FALSE(kernel::releaseSemaphore(semaphore.get(), 3));
  EXPECT_TRUE(kernel::releaseSemaphore(semaphore.get(), 2));
  EXPECT_FALSE(kernel::releaseSemaphore(semaphore.get(), 1)) << "count passed the maximum";
  EXPECT_EQ(kernel::waitForSingleObject(semaphore.get(), 0), kernel::kWaitObject0);
  EXPECT_EQ(kernel::waitForSingleObject(semaphore.get(), 0), kernel::kWaitObject0);
  EXPECT_EQ(kernel::waitForSingleObject(semaphore.get(), 5), kernel::kWaitTimeout);
}

TEST(KernelTest, RefusesImpossibleCounts) {
  struct Case {
    const char* name;
    int32_t initial;
    int32_t maximum;
  };
  for (const Case& c : {Case{"initial above maximum", 2, 1}, Case{"negative initial", -1, 1},
                        Case{"maximum 0", 0, 0}}) {
    Semaphore semaphore(c.initial, c.maximum);
    EXPECT_EQ(semaphore.get(), nullptr) << c.name;
  }
}

TEST(KernelTest, NullHandleFails) {
  EXPECT_EQ(kernel::waitForSingleObject(nullptr, 0), kernel::kWaitFailed);
  EXPECT_FALSE(kernel::releaseSemaphore(nullptr, 1));
  EXPECT_FALSE(kernel::closeHandle(nullptr));
}

TEST(KernelTest, ReleaseWakesAWaitingThread) {
  Semaphore semaphore(0, 1);
  std::atomic<uint32_t> waited{0xDEAD};
  std::thread waiter([&] { waited = kernel::waitForSingleObject(semaphore.get(), kernel::kInfinite); });
  // Either thread may get here first. A release before the wait leaves a count of 1 for the waiter
  // to take.
  EXPECT_TRUE(kernel::releaseSemaphore(semaphore.get(), 1));
  waiter.join();
  EXPECT_EQ(waited.load(), kernel::kWaitObject0);
  EXPECT_EQ(kernel::waitForSingleObject(semaphore.get(), 0), kernel::kWaitTimeout)
      << "the waiter did not take the count";
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
#pragma once

// A test program that links ek_failing_allocator gets a global allocator that can be told to
// fail: the n-th allocation from now, or every one, while a FailingAllocation is alive. Such a
// program tests nothing else, since every allocation of the program goes through it.

// Which allocations count; the argument is the caller's return address.
using AllocationFilter = bool (*)(const void* caller);

// True for allocations made by the test program's own code (on Linux a shared library such as
// the fake PC/SC allocates through the same operator new; failing those would test the fake).
bool allocatedByThisProgram(const void* caller);

// Number of allocations the program has made so far, failed ones included.
int allocationsMade();

class FailingAllocation {
 public:
  static constexpr int kEvery = -1;

  // nth 0 fails the next counted allocation, 1 the one after it; kEvery fails all of them.
  explicit FailingAllocation(int nth, AllocationFilter counts = nullptr);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // True once the failure was due and has struck.
  static bool struck();
};

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The program's global operator new and delete, replaced so that they see the shipped library's
// allocations (on Linux the library binds to the program's operator new). An allocation counts
// as the library's when it is called from the library's code, so the test framework, the fake
// PC/SC and the virtual cards are neither counted nor made to fail. Linux only.

#include <cstdint>

namespace libraryheap {

// The library is the loaded object that holds this address; until the next watch or forget,
// allocations called from its code are counted, tracked until freed, and may be made to fail.
void watch(const void* addressInLibrary);
void forget();
bool watching();

struct Figures {
  int64_t allocations;  // library allocations since watching began
  int64_t liveBlocks;   // blocks the library allocated while watched and has not freed
  int64_t liveBytes;
};
Figures figures();

// From the next library allocation on, the n-th (counted from 1) fails, and with `onwards` every
// one after it too; operator new then throws std::bad_alloc, the nothrow form returns null.
class FailingAllocations {
 public:
  FailingAllocations(int64_t n, bool onwards);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Library allocations made to fail so far.
  int64_t failed() const;
  // Of those, allocations of the nothrow form, which report the failure by a null pointer.
  int64_t failedQuietly() const;
};

}  // namespace libraryheap

// SPDX-License-Identifier: Apache-2.0
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace {

// Replaces the global operator new and delete with versions that count allocations and can throw
// std::bad_alloc on demand. A FailingAllocation fills the shared state, allocate consults it for
// each request, and the destructor disarms it again. There is one such state for the whole
// program, so a second object takes over from the first instead of nesting.
struct State {
  bool active = false;
  bool every = false;
  int remaining = 0;
  bool struck = false;
  AllocationFilter counts = nullptr;
};
State state;
int allocationCount = 0;

void* allocate(std::size_t size, const void* caller) {
  ++allocationCount;
  if (state.active && (state.counts == nullptr || state.counts(caller))) {
    // With nth 2, remaining goes 2, 1, 0: two counted allocations pass and the third throws. For
    // kEvery the short circuit leaves remaining alone.
    if (state.every || state.remaining-- == 0) {
      state.struck = true;
      // A single failure disarms itself, so allocations made while handling it succeed.
      if (!state.every) state.active = false;
      throw std::bad_alloc();
    }
  }
  // malloc(0) may return null, which would look like exhausted memory here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateOrNull(std::size_t size, const void* caller) noexcept {
  try {
    return allocate(size, caller);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

bool allocatedByThisProgram(const void* caller) {
#if defined(__linux__)
  static const void* const programBase = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&allocatedByThisProgram), &info);
    return info.dli_fbase;
  }();
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fbase == programBase;
#else
  // On Windows a DLL such as the fake winscard.dll has a runtime and an allocator of its own.
  (void)caller;
  return true;
#endif
}

int allocationsMade() { return allocationCount; }

FailingAllocation::FailingAllocation(int nth, AllocationFilter counts) {
  state = State{true, nth == kEvery, nth, false, counts};
}

// struck stays set, so it can still be asked after the object is gone.
FailingAllocation::~FailingAllocation() { state.active = false; }

bool FailingAllocation::struck() { return state.struck; }

// The return address must be taken here; inside allocate it would point into this operator.
void* operator new(std::size_t size) { return allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocate(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, __builtin_return_address(0));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

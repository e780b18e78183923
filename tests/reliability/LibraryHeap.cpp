// SPDX-License-Identifier: Apache-2.0
#include "LibraryHeap.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "LoadedObject.h"

namespace {

uintptr_t libraryBegin = 0;
uintptr_t libraryEnd = 0;

int64_t allocations = 0;
int64_t liveBlocks = 0;
int64_t liveBytes = 0;

int64_t failAt = 0;  // 0: nothing fails
bool failOnwards = false;
int64_t failedCount = 0;
int64_t quietFailures = 0;  // of those, nothrow allocations

// The library's live blocks, in an open-addressed table that itself allocates nothing.
constexpr size_t kSlots = size_t{1} << 16;
struct Slot {
  void* block;
  size_t size;
};
Slot slots[kSlots];

size_t home(const void* block) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15u >> 48);
}

// A library that keeps that many blocks leaks; the blocks beyond the table stay counted as live.
void track(void* block, size_t size) {
  ++liveBlocks;
  liveBytes += static_cast<int64_t>(size);
  if (liveBlocks >= static_cast<int64_t>(kSlots)) return;
  size_t i = home(block);
  while (slots[i].block != nullptr) i = (i + 1) % kSlots;
  slots[i] = {block, size};
}

// Linear probing with backward shift, so that no tombstones are needed.
void untrack(void* block) {
  size_t i = home(block);
  while (slots[i].block != block) {
    if (slots[i].block == nullptr) return;  // not a library block
    i = (i + 1) % kSlots;
  }
  --liveBlocks;
  liveBytes -= static_cast<int64_t>(slots[i].size);
  slots[i] = {nullptr, 0};
  for (size_t j = (i + 1) % kSlots; slots[j].block != nullptr; j = (j + 1) % kSlots) {
    const size_t wanted = home(slots[j].block);
    // The entry at j may move to the hole at i unless its home lies cyclically in (i, j].
    const bool homeBetween = i <= j ? (wanted > i && wanted <= j) : (wanted > i || wanted <= j);
    if (homeBetween) continue;
    slots[i] = slots[j];
    slots[j] = {nullptr, 0};
    i = j;
  }
}

bool fromLibrary(const void* caller) {
  const auto address = reinterpret_cast<uintptr_t>(caller);
  return address >= libraryBegin && address < libraryEnd;
}

// Throws only when nothrow is false.
void* allocate(std::size_t size, const void* caller, bool nothrow) {
  const bool library = fromLibrary(caller);
  if (library) {
    ++allocations;
    if (failAt != 0 && (allocations == failAt || (failOnwards && allocations > failAt))) {
      ++failedCount;
      if (nothrow) {
        ++quietFailures;
        return nullptr;
      }
      throw std::bad_alloc();
    }
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (library) track(block, size);
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  untrack(block);
  std::free(block);
}

}  // namespace

namespace libraryheap {

void watch(const void* addressInLibrary) {
  const AddressRange library = loadedObjectHolding(addressInLibrary);
  if (library.empty()) {
    std::fprintf(stderr, "library heap: no loaded object holds %p\n", addressInLibrary);
    std::abort();
  }
  libraryBegin = library.begin;
  libraryEnd = library.end;
  allocations = 0;
}

void forget() {
  libraryBegin = 0;
  libraryEnd = 0;
}

bool watching() { return libraryEnd != 0; }

Figures figures() { return {allocations, liveBlocks, liveBytes}; }

FailingAllocations::FailingAllocations(int64_t n, bool onwards) {
  failAt = allocations + n;
  failOnwards = onwards;
  failedCount = 0;
  quietFailures = 0;
}

FailingAllocations::~FailingAllocations() { failAt = 0; }

int64_t FailingAllocations::failed() const { return failedCount; }
int64_t FailingAllocations::failedQuietly() const { return quietFailures; }

}  // namespace libraryheap

// The caller's address is taken here, in the operator the library calls.
void* operator new(std::size_t size) { return allocate(size, __builtin_return_address(0), false); }
void* operator new[](std::size_t size) { return allocate(size, __builtin_return_address(0), false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, __builtin_return_address(0), true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, __builtin_return_address(0), true);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

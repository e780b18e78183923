// SPDX-License-Identifier: Apache-2.0
// Heap use of the shipped library over the fake PC/SC: per reader after sdStartup, per card read,
// and heap in use after read 1 and after read 1000.
//   ekestrel_memory
//
// This program replaces the global operator new and delete, which the library's blocks all come
// from. A block counts for the library when the call that obtained it came from the library's own
// code (by its return address), so the blocks of the fake PC/SC and of this program are left
// out; so is memory that PC/SC itself hands out (SCARD_AUTOALLOCATE), which is not operator new.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "BenchSupport.h"
#include "FakeCard.h"
#include "LoadedObject.h"
#include "cardsim/VirtualCard.h"

namespace heap {

struct alignas(16) Header {
  size_t size;
  bool library;
};

struct Totals {
  int64_t inUse = 0;
  int64_t peak = 0;
  int64_t allocations = 0;
};
Totals totals;

uintptr_t libraryLow = 0;
uintptr_t libraryHigh = 0;

// While the library loads, where its code lies is not known yet: the blocks obtained meanwhile
// are noted with their callers and sorted out once it is known.
struct Pending {
  Header* block;
  uintptr_t caller;
};
constexpr size_t kPendingRoom = 1 << 16;
Pending pending[kPendingRoom];
size_t pendingCount = 0;
bool noting = false;
bool pendingOverflow = false;

bool inLibrary(uintptr_t caller) { return caller >= libraryLow && caller < libraryHigh; }

void count(Header* block) {
  block->library = true;
  totals.inUse += static_cast<int64_t>(block->size);
  ++totals.allocations;
  if (totals.inUse > totals.peak) totals.peak = totals.inUse;
}

void* allocate(size_t size, void* caller) {
  auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (block == nullptr) return nullptr;
  block->size = size;
  block->library = false;
  const auto address = reinterpret_cast<uintptr_t>(caller);
  if (inLibrary(address)) {
    count(block);
  } else if (noting) {
    if (pendingCount < kPendingRoom) {
      pending[pendingCount++] = {block, address};
    } else {
      pendingOverflow = true;
    }
  }
  return block + 1;
}

void release(void* memory) {
  if (memory == nullptr) return;
  Header* block = static_cast<Header*>(memory) - 1;
  if (block->library) totals.inUse -= static_cast<int64_t>(block->size);
  if (noting) {
    for (size_t i = 0; i < pendingCount; ++i) {
      if (pending[i].block == block) pending[i] = pending[--pendingCount];
    }
  }
  std::free(block);
}

void* allocateOrThrow(size_t size, void* caller) {
  void* memory = allocate(size, caller);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// Call before the library is loaded.
void beginLoading() {
  libraryLow = libraryHigh = 0;
  pendingCount = 0;
  noting = true;
}

// Call once it is loaded: blocks its global objects obtained while loading are counted now.
bool endLoading(const bench::Library& library) {
  noting = false;
  const AddressRange range = loadedObjectHolding(library.address("sdStartup"));
  if (range.empty()) return false;
  libraryLow = range.begin;
  libraryHigh = range.end;
  for (size_t i = 0; i < pendingCount; ++i) {
    if (inLibrary(pending[i].caller)) count(pending[i].block);
  }
  pendingCount = 0;
  return !pendingOverflow;
}

struct Use {
  int64_t peak;         // highest in use during the call, above the in use before it
  int64_t change;       // in use after the call less in use before it
  int64_t allocations;  // blocks obtained during the call
};

template <typename Call>
Use during(Call call) {
  const Totals before = totals;
  totals.peak = totals.inUse;
  call();
  return {totals.peak - before.inUse, totals.inUse - before.inUse,
          totals.allocations - before.allocations};
}

}  // namespace heap

void* operator new(std::size_t size) { return heap::allocateOrThrow(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) {
  return heap::allocateOrThrow(size, __builtin_return_address(0));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return heap::allocate(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return heap::allocate(size, __builtin_return_address(0));
}
void operator delete(void* memory) noexcept { heap::release(memory); }
void operator delete[](void* memory) noexcept { heap::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { heap::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { heap::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { heap::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { heap::release(memory); }

namespace {

long long bytes(int64_t count) { return static_cast<long long>(count); }

void printUse(const char* what, const heap::Use& use) {
  std::printf("%-34s peak %+9lld B, in use after %+9lld B, %4lld blocks obtained\n", what,
              bytes(use.peak), bytes(use.change), bytes(use.allocations));
}

// A fake with `readers` readers holding the sample card, and the library loaded with its
// blocks accounted from the start.
std::unique_ptr<bench::FakeSetup> loadedSetup(int32_t readers, cardsim::Protocol protocol) {
  const cardsim::CardImage image = bench::fullSample(protocol);
  heap::beginLoading();
  auto setup = std::make_unique<bench::FakeSetup>(
      readers, [&] { return std::make_shared<cardsim::VirtualCard>(image); });
  if (!setup->problem().empty() || !heap::endLoading(setup->library())) {
    std::fprintf(stderr, "ekestrel_memory: cannot load the library: %s\n", setup->problem().c_str());
    return nullptr;
  }
  return setup;
}

bool startupFigures() {
  for (const int32_t readers : {1, 16, 64}) {
    std::unique_ptr<bench::FakeSetup> setup = loadedSetup(readers, cardsim::kT1);
    if (!setup) return false;
    if (readers == 1) {
      std::printf("%-34s in use %9lld B\n", "loading (global objects)", bytes(heap::totals.inUse));
    }
    int32_t status = 0;
    const heap::Use use = heap::during([&] { status = setup->api().sdStartup(); });
    if (status != 0) {
      std::fprintf(stderr, "ekestrel_memory: sdStartup gave %d\n", status);
      return false;
    }
    const std::string what = "sdStartup, " + std::to_string(readers) + " reader(s)";
    printUse(what.c_str(), use);
    std::printf("%-34s %lld B in use per reader\n", "", bytes(use.change / readers));
    setup.reset();
    std::printf("%-34s in use %9lld B\n", "after unloading", bytes(heap::totals.inUse));
  }
  return true;
}

bool readFigures(cardsim::Protocol protocol) {
  std::unique_ptr<bench::FakeSetup> setup = loadedSetup(1, protocol);
  if (!setup || !setup->startAndSelect()) return false;
  bench::Exports& api = setup->api();
  const std::string name = std::string("sdProcessNewCard, ") + bench::protocolName(protocol);
  int32_t status = 0;
  const heap::Use first = heap::during([&] { status = api.sdProcessNewCard(); });
  printUse((name + ", read 1").c_str(), first);
  const int64_t afterFirst = heap::totals.inUse;
  heap::Use later{};
  for (int32_t read = 2; read <= 1000 && status == 0; ++read) {
    later = heap::during([&] { status = api.sdProcessNewCard(); });
  }
  if (status != 0) {
    std::fprintf(stderr, "ekestrel_memory: sdProcessNewCard gave %d\n", status);
    return false;
  }
  printUse((name + ", read 1000").c_str(), later);
  std::printf("%-34s heap in use after read 1: %lld B, after read 1000: %lld B (%+lld B)\n", "",
              bytes(afterFirst), bytes(heap::totals.inUse), bytes(heap::totals.inUse - afterFirst));

  if (protocol != cardsim::kT1) return true;
  for (int32_t type = 1; type <= 3; ++type) {
    auto record = std::make_unique<RawRegistration>();
    const heap::Use use = heap::during([&] { status = api.sdReadRegistration(record.get(), type); });
    if (status != 0) return false;
    printUse(("sdReadRegistration(" + std::to_string(type) + ")").c_str(), use);
  }
  DocumentData document;
  VehicleData vehicle;
  PersonalData personal;
  printUse("sdReadDocumentData", heap::during([&] { api.sdReadDocumentData(&document); }));
  printUse("sdReadVehicleData", heap::during([&] { api.sdReadVehicleData(&vehicle); }));
  printUse("sdReadPersonalData", heap::during([&] { api.sdReadPersonalData(&personal); }));
  return true;
}

}  // namespace

int main() {
  std::printf("Heap of the library: operator new/delete counted in this program, blocks obtained\n"
              "by the library's own code (the fake PC/SC's and PC/SC's own memory left out)\n\n");
  bool ok = startupFigures();
  std::printf("\n");
  ok = ok && readFigures(cardsim::kT1);
  ok = ok && readFigures(cardsim::kT0);
  return ok ? 0 : 1;
}

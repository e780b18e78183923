// SPDX-License-Identifier: Apache-2.0
#pragma once

// Where a loaded object (the program or a shared library) lies in memory, so that a replaced
// operator new can tell the library's allocations by their caller. Linux only.

#include <link.h>

#include <cstdint>

struct AddressRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;

  bool empty() const { return begin == end; }
  bool contains(uintptr_t address) const { return address >= begin && address < end; }
};

namespace loadedobject {

struct Search {
  uintptr_t address;
  AddressRange range;
};

inline int findObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  AddressRange extent{UINTPTR_MAX, 0};
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t first = info->dlpi_addr + segment.p_vaddr;
    const uintptr_t last = first + segment.p_memsz;
    if (first < extent.begin) extent.begin = first;
    if (last > extent.end) extent.end = last;
    if (search->address >= first && search->address < last) holds = true;
  }
  if (!holds) return 0;
  search->range = extent;
  return 1;
}

}  // namespace loadedobject

// The extent of the loaded segments of the object that holds `address`; empty when none does.
inline AddressRange loadedObjectHolding(const void* address) {
  loadedobject::Search search{reinterpret_cast<uintptr_t>(address), {}};
  if (address == nullptr || dl_iterate_phdr(loadedobject::findObject, &search) == 0) return {};
  return search.range;
}

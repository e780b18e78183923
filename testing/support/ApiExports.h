// SPDX-License-Identifier: Apache-2.0
#pragma once

// The nine exports of the shipped library as a host resolves them from the loaded file.

#include <string>

#include "LoadedLibrary.h"
#include "eKestrelAPI.h"

struct Exports {
  int32_t(EKESTREL_CALL* GetReaderName)(int32_t, char*, int32_t*) = nullptr;
  int32_t(EKESTREL_CALL* SelectReader)(const char*) = nullptr;
  int32_t(EKESTREL_CALL* sdCleanup)() = nullptr;
  int32_t(EKESTREL_CALL* sdProcessNewCard)() = nullptr;
  int32_t(EKESTREL_CALL* sdReadDocumentData)(DocumentData*) = nullptr;
  int32_t(EKESTREL_CALL* sdReadPersonalData)(PersonalData*) = nullptr;
  int32_t(EKESTREL_CALL* sdReadRegistration)(RawRegistration*, int32_t) = nullptr;
  int32_t(EKESTREL_CALL* sdReadVehicleData)(VehicleData*) = nullptr;
  int32_t(EKESTREL_CALL* sdStartup)() = nullptr;

  // Resolves all nine by name; on Windows each must also be found by its ordinal (1 to 9 in
  // ASCII order of the names) at the same address. False with a message when one is missing.
  bool resolve(const LoadedLibrary& library, std::string& problem);
};

namespace apiexports {

template <typename Function>
inline bool resolveOne(const LoadedLibrary& library, const char* name, int ordinal,
                       Function& target, std::string& problem) {
  void* address = library.byName(name);
  if (address == nullptr) {
    problem += std::string("no export named ") + name + "; ";
    return false;
  }
#if defined(_WIN32)
  if (library.byOrdinal(ordinal) != address) {
    problem += std::string(name) + " is not at ordinal " + std::to_string(ordinal) + "; ";
    return false;
  }
#else
  (void)ordinal;
#endif
  target = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace apiexports

inline bool Exports::resolve(const LoadedLibrary& library, std::string& problem) {
  bool ok = true;
  ok &= apiexports::resolveOne(library, "GetReaderName", 1, GetReaderName, problem);
  ok &= apiexports::resolveOne(library, "SelectReader", 2, SelectReader, problem);
  ok &= apiexports::resolveOne(library, "sdCleanup", 3, sdCleanup, problem);
  ok &= apiexports::resolveOne(library, "sdProcessNewCard", 4, sdProcessNewCard, problem);
  ok &= apiexports::resolveOne(library, "sdReadDocumentData", 5, sdReadDocumentData, problem);
  ok &= apiexports::resolveOne(library, "sdReadPersonalData", 6, sdReadPersonalData, problem);
  ok &= apiexports::resolveOne(library, "sdReadRegistration", 7, sdReadRegistration, problem);
  ok &= apiexports::resolveOne(library, "sdReadVehicleData", 8, sdReadVehicleData, problem);
  ok &= apiexports::resolveOne(library, "sdStartup", 9, sdStartup, problem);
  return ok;
}

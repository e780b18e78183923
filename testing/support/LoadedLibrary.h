// SPDX-License-Identifier: Apache-2.0
#pragma once

// Loads the shipped library at run time, as a host application does, and resolves its exports
// by name or (on Windows) by ordinal.

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path.c_str());
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~LoadedLibrary() { unload(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  void unload() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }

  void* byName(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }

#if defined(_WIN32)
  void* byOrdinal(int ordinal) const {
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
  }
#endif

  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(byName(name));
  }

 private:
  void* handle_ = nullptr;
};

// File name of the shipped library as the build produces it (helpers that only declare the
// exports need not know it).
#if defined(_WIN32)
inline const char* const kLibraryFile = "eKestrelAPI.dll";
#elif defined(EKESTREL_LIBRARY_PATH)
inline const char* const kLibraryFile = EKESTREL_LIBRARY_PATH;
#endif

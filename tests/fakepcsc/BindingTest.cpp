// SPDX-License-Identifier: Apache-2.0
// The shipped library, loaded as a host loads it, binds its PC/SC imports to the fake that the
// test program linked, not to the platform's PC/SC.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LoadedLibrary.h"
#include "PcscCalls.h"
#include "eKestrelAPI.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)

// The address the loader wrote into `module`'s import table for `function` of `dll`.
void* importedAddress(HMODULE module, const char* dll, const char* function) {
  // A module handle is the address at which the image is mapped. The offsets in its headers count
  // from there, so each is added to this base.
  auto* base = reinterpret_cast<const BYTE*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // An image without an import directory has nothing to walk, and its address field would lead
  // nowhere useful.
  if (directory.Size == 0) return nullptr;
  // The descriptor array carries no count; an entry filled with zeros ends it.
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base +
                                                                      directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    // The two arrays run in parallel: the first keeps the function names, the second is
    // overwritten by the loader with the addresses. They must advance together, or a name would be
    // paired with another function's address.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* bound = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++bound) {
      // An import by ordinal stores a number where the others store the offset of a name, so
      // following it would read a wrong place.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void*>(bound->u1.Function);
    }
  }
  return nullptr;
}

TEST(FakePcscBinding, WinscardInThisProcessIsTheFake) {
  // Finds only a module that is already loaded, so the check itself cannot bring in a
  // winscard.dll.
  HMODULE winscard = GetModuleHandleA("winscard.dll");
  ASSERT_NE(winscard, nullptr);
  // This export serves as the mark of the fake, as the platform's library has no such function.
  EXPECT_NE(GetProcAddress(winscard, "fakepcsc_reset"), nullptr)
      << "Wine's own winscard.dll was loaded (is WINEDLLOVERRIDES=winscard=n set?)";
}

TEST(FakePcscBinding, ShippedLibraryImportsResolveIntoTheFake) {
  LoadedLibrary library(kLibraryFile);
  ASSERT_TRUE(library.loaded());
  HMODULE module = GetModuleHandleA(kLibraryFile);
  HMODULE winscard = GetModuleHandleA("winscard.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_NE(winscard, nullptr);
  for (const char* function : {"SCardEstablishContext", "SCardListReadersA", "SCardConnectA",
                               "SCardTransmit"}) {
    void* imported = importedAddress(module, "winscard.dll", function);
    ASSERT_NE(imported, nullptr) << function << " is not imported from winscard.dll";
    // Equal addresses show that the loader bound the import to the very module checked above, not
    // just to one of the same name.
    EXPECT_EQ(imported, reinterpret_cast<void*>(GetProcAddress(winscard, function))) << function;
  }
}

#else

TEST(FakePcscBinding, LibpcscliteInThisProcessIsTheFake) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process. It still adds a
  // reference, which the dlclose at the end gives back.
  void* loaded = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr) << "no libpcsclite.so.1 loaded";
  EXPECT_NE(dlsym(loaded, "fakepcsc_reset"), nullptr) << "the real pcsc-lite is loaded";
  // The global lookup must find the same function that this program was linked against.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "SCardEstablishContext"),
            reinterpret_cast<void*>(&SCardEstablishContext));
  dlclose(loaded);
}

TEST(FakePcscBinding, ShippedLibraryResolvesPcscIntoTheFake) {
  LoadedLibrary library(kLibraryFile);
  ASSERT_TRUE(library.loaded()) << dlerror();
  // Looked up through the library's handle, a symbol comes from the library or what it needs.
  for (const char* function : {"SCardEstablishContext", "SCardListReaders", "SCardConnect",
                               "SCardTransmit", "g_rgSCardT1Pci"}) {
    void* seen = library.byName(function);
    ASSERT_NE(seen, nullptr) << function;
    Dl_info info{};
    // Unlike most calls of this family, dladdr returns 0 on failure.
    ASSERT_NE(dladdr(seen, &info), 0) << function;
    // The path of the object that holds the address tells which library supplied the symbol. The
    // name alone could not, since both libraries export it.
    EXPECT_EQ(std::string(info.dli_fname), FAKEPCSC_LIBRARY_PATH) << function;
  }
}

#endif

TEST(FakePcscBinding, CallsThroughTheShippedLibraryReachTheFake) {
  // Declared outside the block below, so the library is unloaded while the session still exists.
  fakepcsc::Session session;
  fakepcsc::addReader("Binding Reader");
  {
    LoadedLibrary library(kLibraryFile);
    ASSERT_TRUE(library.loaded());
    using Startup = int32_t(EKESTREL_CALL*)();
    auto startup = library.function<Startup>("sdStartup");
    ASSERT_NE(startup, nullptr);
    // The returned value is not examined; the call counters below are the evidence that the calls
    // arrived in the fake.
    startup();
    EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::ListReaders), 1);
    // A lower bound, because startup may open more than one context, whereas the listing must
    // happen exactly once.
    EXPECT_GE(fakepcsc::callCount(fakepcsc::Function::EstablishContext), 1);
  }
}

}  // namespace

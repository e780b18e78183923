// SPDX-License-Identifier: Apache-2.0
// In every shipped DLL (cmake/EkShippedLibrary.cmake). The DLL carries its own copy of the GCC
// runtime (libstdc++, libgcc, libgcc_eh of the win32 thread model, linked statically), and that
// copy takes process-wide resources that it never gives back: a host that loads and unloads the
// DLL again and again would lose a thread-local storage slot, kernel handles and heap per
// loading, until a loading aborts. This file makes every loading leave the process as it found
// it. It relies on exactly these parts of the runtime:
//
// 1. __cxa_get_globals and __cxa_get_globals_fast (C++ ABI): the runtime's per-thread record of
//    the exceptions being handled. libstdc++ keeps it in a thread_local, which mingw emulates in
//    libgcc (emutls) with a TlsAlloc slot and a semaphore that nothing frees. Defining both
//    functions here keeps libstdc++'s eh_globals.o, and with it emutls, out of the DLL. The
//    records are ours: one per thread that handles an exception in the DLL (eKestrelVerify may
//    be called from several threads at once), found through a TLS slot taken at loading; the
//    slot and every record are given back at unloading.
// 2. __gnu_cxx::__freeres (libstdc++, meant for leak checkers): frees the emergency exception
//    pool that libstdc++ allocates at start-up (about 19 KB on 32-bit, 73 KB on 64-bit).
// 3. The runtime makes its mutexes from semaphores created with CreateSemaphoreW (gthr-win32);
//    our own code uses CreateSemaphoreA only. The mutex of the unwinder's frame registry
//    (libgcc_eh on 32-bit) is never destroyed. The DLL's import of CreateSemaphoreW and
//    CloseHandle is routed through the two functions below (a definition of the import pointer
//    in the DLL takes the place of the one from libkernel32.a), which keep the semaphores the
//    runtime still holds; those are closed at unloading.
//
// The clean-up runs in the destructor of a static object that is constructed before every
// other static object of the DLL (init_priority 101), so it is destroyed after all of them:
// after the library's globals and after the runtime's own static objects (the pool's mutex is
// destroyed with the pool), when nothing will throw or lock in this DLL any more. The entry
// point itself stays empty.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cxxabi.h>

namespace __gnu_cxx {
void __freeres() noexcept;
}

// ---- 1. The records of the exceptions being handled, one per thread -----------------------

namespace {

struct ExceptionRecord {
  // caughtExceptions and uncaughtExceptions; room to spare for targets that keep more.
  alignas(void*) unsigned char globals[4 * sizeof(void*)];
  ExceptionRecord* next;  // every record made, so that unloading frees them all
};

DWORD recordSlot = TLS_OUT_OF_INDEXES;
ExceptionRecord* allRecords = nullptr;
// For a thread whose record cannot be made (no TLS slot or no memory): shared, as a last resort.
ExceptionRecord sharedRecord;

ExceptionRecord* newRecord() {
  auto* record = static_cast<ExceptionRecord*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ExceptionRecord)));
  if (record == nullptr) return nullptr;
  ExceptionRecord* head;
  do {
    head = static_cast<ExceptionRecord*>(allRecords);
    record->next = head;
  } while (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&allRecords),
                                             record, head) != head);
  return record;
}

ExceptionRecord* recordOfThisThread() {
  if (recordSlot == TLS_OUT_OF_INDEXES) return &sharedRecord;
  // TlsGetValue clears the thread's last error, which the code that throws may still need.
  const DWORD lastError = GetLastError();
  auto* record = static_cast<ExceptionRecord*>(TlsGetValue(recordSlot));
  if (record == nullptr) {
    record = newRecord();
    if (record == nullptr || !TlsSetValue(recordSlot, record)) record = &sharedRecord;
  }
  SetLastError(lastError);
  return record;
}

void takeRecordSlot() { recordSlot = TlsAlloc(); }

void freeRecords() {
  for (ExceptionRecord* record = allRecords; record != nullptr;) {
    ExceptionRecord* next = record->next;
    HeapFree(GetProcessHeap(), 0, record);
    record = next;
  }
  allRecords = nullptr;
  if (recordSlot != TLS_OUT_OF_INDEXES) TlsFree(recordSlot);
  recordSlot = TLS_OUT_OF_INDEXES;
}

}  // namespace

namespace __cxxabiv1 {
extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept {
  return reinterpret_cast<__cxa_eh_globals*>(recordOfThisThread()->globals);
}
extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept {
  return reinterpret_cast<__cxa_eh_globals*>(recordOfThisThread()->globals);
}
}  // namespace __cxxabiv1

// ---- 3. The runtime's semaphores ------------------------------------------------------------

namespace {

// The runtime makes a few semaphores per loading (one or two mutexes); more are never kept.
constexpr int kKeptSemaphores = 16;
HANDLE keptSemaphores[kKeptSemaphores];

using CreateSemaphoreWFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);

// Looked up at every call: a function-local static would take the runtime's guard mutex, which
// is itself made with CreateSemaphoreW.
template <typename Function>
Function kernelFunction(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

void keep(HANDLE semaphore) {
  for (HANDLE& place : keptSemaphores) {
    if (InterlockedCompareExchangePointer(&place, semaphore, nullptr) == nullptr) return;
  }
}

bool forget(HANDLE handle) {
  for (HANDLE& place : keptSemaphores) {
    if (InterlockedCompareExchangePointer(&place, nullptr, handle) == handle) return true;
  }
  return false;
}

HANDLE WINAPI createKeptSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                  LPCWSTR name) {
  const auto create = kernelFunction<CreateSemaphoreWFunction>("CreateSemaphoreW");
  HANDLE semaphore = create(attributes, initial, maximum, name);
  if (semaphore != nullptr) keep(semaphore);
  return semaphore;
}

BOOL WINAPI closeAndForget(HANDLE handle) {
  const auto close = kernelFunction<CloseHandleFunction>("CloseHandle");
  forget(handle);
  return close(handle);
}

void closeKeptSemaphores() {
  for (HANDLE& place : keptSemaphores) {
    HANDLE semaphore = InterlockedExchangePointer(&place, nullptr);
    if (semaphore != nullptr) closeAndForget(semaphore);
  }
}

}  // namespace

// The import pointers every caller in the DLL goes through (__imp_ + the decorated name).
#if defined(_WIN64)
#define EK_IMPORT_POINTER(name, decorated) __asm__("__imp_" #name)
#else
#define EK_IMPORT_POINTER(name, decorated) __asm__("__imp__" #name decorated)
#endif
extern "C" {
CreateSemaphoreWFunction importedCreateSemaphoreW EK_IMPORT_POINTER(CreateSemaphoreW, "@16") =
    createKeptSemaphore;
CloseHandleFunction importedCloseHandle EK_IMPORT_POINTER(CloseHandle, "@4") = closeAndForget;
}

// ---- The clean-up at unloading --------------------------------------------------------------

namespace {

struct RuntimeRelease {
  RuntimeRelease() { takeRecordSlot(); }
  ~RuntimeRelease() {
    __gnu_cxx::__freeres();
    closeKeptSemaphores();
    freeRecords();
  }
};

RuntimeRelease runtimeRelease __attribute__((init_priority(101)));

}  // namespace

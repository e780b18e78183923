// SPDX-License-Identifier: Apache-2.0
#include "platform/LibraryLock.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kernel {

namespace {
SRWLOCK libraryLock = SRWLOCK_INIT;
}

LibraryLock::LibraryLock() noexcept { AcquireSRWLockExclusive(&libraryLock); }
LibraryLock::~LibraryLock() { ReleaseSRWLockExclusive(&libraryLock); }

}  // namespace kernel

#else

#include <pthread.h>

namespace kernel {

namespace {
pthread_mutex_t libraryLock = PTHREAD_MUTEX_INITIALIZER;
}

// A default mutex fails only on misuse (a thread locking it twice), which no export does.
LibraryLock::LibraryLock() noexcept { pthread_mutex_lock(&libraryLock); }
LibraryLock::~LibraryLock() { pthread_mutex_unlock(&libraryLock); }

}  // namespace kernel

#endif

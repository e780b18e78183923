// SPDX-License-Identifier: Apache-2.0
#include "platform/Kernel.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kernel {

// Provides the counting semaphore and the sleep, as plain Windows calls here and on the C++
// standard library in the other branch. A handle from createSemaphore goes through waits and
// releases and ends in closeHandle.
Handle createSemaphore(int32_t initialCount, int32_t maximumCount) {
  return CreateSemaphoreA(nullptr, initialCount, maximumCount, nullptr);
}

uint32_t waitForSingleObject(Handle semaphore, uint32_t timeoutMs) {
  return WaitForSingleObject(semaphore, timeoutMs);
}

bool releaseSemaphore(Handle semaphore, int32_t releaseCount) {
  return ReleaseSemaphore(semaphore, releaseCount, nullptr) != FALSE;
}

bool closeHandle(Handle handle) { return CloseHandle(handle) != FALSE; }

void sleep(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace kernel

#else

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace kernel {

namespace {

// What a Handle points to in this branch. The mutex guards count, which stays within 0 ...
// maximum.
struct Semaphore {
  std::mutex mutex;
  std::condition_variable available;
  int32_t count;
  int32_t maximum;
};

Semaphore* semaphoreOf(Handle handle) { return static_cast<Semaphore*>(handle); }

}  // namespace

Handle createSemaphore(int32_t initialCount, int32_t maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  // The nothrow form turns a failed allocation into the null handle that callers check for.
  Semaphore* semaphore = new (std::nothrow) Semaphore;
  if (semaphore == nullptr) return nullptr;
  semaphore->count = initialCount;
  semaphore->maximum = maximumCount;
  return semaphore;
}

uint32_t waitForSingleObject(Handle handle, uint32_t timeoutMs) {
  Semaphore* semaphore = semaphoreOf(handle);
  if (semaphore == nullptr) return kWaitFailed;
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  // Tested under the lock before sleeping and after each wake-up, so a spurious wake-up takes no
  // count, and a timeout of 0 still takes one that is ready.
  auto counted = [semaphore] { return semaphore->count > 0; };
  if (timeoutMs == kInfinite) {
    semaphore->available.wait(lock, counted);
  } else if (!semaphore->available.wait_for(lock, std::chrono::milliseconds(timeoutMs), counted)) {
    return kWaitTimeout;
  }
  --semaphore->count;
  return kWaitObject0;
}

bool releaseSemaphore(Handle handle, int32_t releaseCount) {
  Semaphore* semaphore = semaphoreOf(handle);
  if (semaphore == nullptr || releaseCount <= 0) return false;
  {
    std::lock_guard<std::mutex> lock(semaphore->mutex);
    // Subtracting avoids the overflow that count + releaseCount could cause. With maximum 5 and
    // count 3, a release of 3 exceeds the 2 left and fails.
    if (releaseCount > semaphore->maximum - semaphore->count) return false;
    semaphore->count += releaseCount;
  }
  // One release can add several counts, so all waiters wake; those that find none left wait on.
  semaphore->available.notify_all();
  return true;
}

bool closeHandle(Handle handle) {
  if (handle == nullptr) return false;
  // No thread may still be waiting on the semaphore, as its mutex and condition variable are
  // destroyed here.
  delete semaphoreOf(handle);
  return true;
}

void sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kernel

#endif

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The few kernel services the reader uses, with the Windows results: a counting semaphore and a
// sleep. On Windows they are the Windows calls; elsewhere a small layer of our own with the same
// results.

#include <cstdint>

namespace kernel {

using Handle = void*;

constexpr uint32_t kWaitObject0 = 0x0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Default security, no name. Null when it cannot be created (also for counts outside
// 0 <= initialCount <= maximumCount, 0 < maximumCount).
Handle createSemaphore(int32_t initialCount, int32_t maximumCount);
// kWaitObject0 once a count was taken, kWaitTimeout when none came within timeoutMs
// (kInfinite waits for ever), kWaitFailed for a null handle.
uint32_t waitForSingleObject(Handle semaphore, uint32_t timeoutMs);
// False, with the count unchanged, when the count would pass the maximum or the handle is null.
bool releaseSemaphore(Handle semaphore, int32_t releaseCount);
bool closeHandle(Handle handle);
void sleep(uint32_t milliseconds);

}  // namespace kernel

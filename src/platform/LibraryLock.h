// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one lock every export holds while it runs. A host may break the one-thread contract (a
// finalizer thread, a UI thread beside a worker); its calls then wait for each other instead of
// sharing the global state. The lock is static data, initialised by the compiler, so loading
// and unloading the library set nothing up and leave nothing behind.

namespace kernel {

class LibraryLock {
 public:
  LibraryLock() noexcept;
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

}  // namespace kernel

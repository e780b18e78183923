// SPDX-License-Identifier: Apache-2.0
#include "CardWorker.h"

namespace ekbridge {

// The thread starts in the initializer list and enters loop() at once, which works because thread_
// is the last member declared: the mutex, condition and flags exist before it.
CardWorker::CardWorker() : thread_([this] { loop(); }) {}

CardWorker::~CardWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool CardWorker::tryRun(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ || stopping_) return false;
    // Set here, not when the thread wakes, so a second tryRun in between is already refused.
    busy_ = true;
    pending_ = std::move(job);
  }
  changed_.notify_all();
  return true;
}

void CardWorker::runWaiting(const std::function<void()>& job) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_ || stopping_; });
    if (stopping_) return;
    busy_ = true;
  }
  job();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }
  changed_.notify_all();
}

void CardWorker::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    std::function<void()> job = std::move(pending_);
    pending_ = nullptr;
    // The job runs unlocked, so that tryRun can answer false at once during a long card operation.
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace ekbridge

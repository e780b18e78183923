// SPDX-License-Identifier: Apache-2.0
#pragma once

// One card operation at a time, on a thread of its own, so that the network thread never waits
// for a card.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ekbridge {

class CardWorker {
 public:
  CardWorker();
  ~CardWorker();
  CardWorker(const CardWorker&) = delete;
  CardWorker& operator=(const CardWorker&) = delete;

  // Starts the job unless one is running or waiting; false then (a request gets 409).
  bool tryRun(std::function<void()> job);
  // Runs the job on the caller's thread once no other job runs (the watch's reads wait).
  void runWaiting(const std::function<void()>& job);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ekbridge

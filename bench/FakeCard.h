// SPDX-License-Identifier: Apache-2.0
#pragma once

// The shipped library over the fake PC/SC, with readers and cards set up for a measurement.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "fakepcsc/FakePcsc.h"

namespace bench {

inline std::string readerName(int32_t number) {
  return "Kestrel Bench Reader " + std::to_string(number);
}

// A fresh fake with `readers` readers, each holding a card made by `makeCard`, and a freshly
// loaded library, started and with the first reader selected. Unloads the library and empties
// the fake when it goes.
class FakeSetup {
 public:
  template <typename MakeCard>
  FakeSetup(int32_t readers, MakeCard makeCard) {
    fakepcsc::reset();
    for (int32_t i = 0; i < readers; ++i) {
      if (!fakepcsc::addReader(readerName(i)) || !fakepcsc::insertCard(readerName(i), makeCard())) {
        problem_ = "the fake refused reader " + readerName(i);
        return;
      }
    }
    library_ = std::make_unique<Library>();
    problem_ = library_->problem();
  }
  ~FakeSetup() {
    library_.reset();
    fakepcsc::reset();
  }
  FakeSetup(const FakeSetup&) = delete;
  FakeSetup& operator=(const FakeSetup&) = delete;

  // sdStartup and SelectReader of the first reader; false (and problem()) when one fails.
  bool startAndSelect() {
    if (!problem_.empty()) return false;
    const int32_t started = api().sdStartup();
    const int32_t selected = started == 0 ? api().SelectReader(readerName(0).c_str()) : started;
    if (selected != 0) problem_ = "sdStartup/SelectReader gave " + std::to_string(selected);
    return problem_.empty();
  }

  Exports& api() { return library_->api; }
  Library& library() { return *library_; }
  const std::string& problem() const { return problem_; }
  // Every exchange of the first reader from position `first` of its log on.
  std::vector<RecordedExchange> exchangesFrom(size_t first) const {
    std::vector<RecordedExchange> recorded;
    const std::vector<fakepcsc::Exchange> log = fakepcsc::exchanges(readerName(0));
    for (size_t i = first; i < log.size(); ++i) recorded.push_back({log[i].command, log[i].response});
    return recorded;
  }
  size_t exchangeCount() const {
    return static_cast<size_t>(fakepcsc_exchangeCount(readerName(0).c_str()));
  }

 private:
  std::unique_ptr<Library> library_;
  std::string problem_;
};

}  // namespace bench

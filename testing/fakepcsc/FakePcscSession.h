// SPDX-License-Identifier: Apache-2.0
#pragma once

// A clean fake PC/SC for one test: reset on construction; on destruction every problem the fake
// recorded (including forcings that never came due) becomes a GoogleTest failure.

#include <gtest/gtest.h>

#include <string>

#include "fakepcsc/FakePcsc.h"

namespace fakepcsc {

class Session {
 public:
  Session() { reset(); }
  ~Session() {
    for (const std::string& problem : finish()) ADD_FAILURE() << "fake PC/SC: " << problem;
    reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Fixture form for tests that need nothing else.
class SessionTest : public ::testing::Test {
 private:
  Session session_;
};

}  // namespace fakepcsc

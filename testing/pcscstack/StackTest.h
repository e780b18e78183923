// SPDX-License-Identifier: Apache-2.0
#pragma once

// GoogleTest glue for the PC/SC stack: start or skip, results as assertions, and a fixture that
// stops everything and reports programs that ended badly.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "pcscstack/PcscStack.h"

namespace pcscstack {

inline ::testing::AssertionResult succeeded(const Result& result) {
  if (result.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.message;
}

}  // namespace pcscstack

// Where the stack cannot run here the test is skipped, saying why, except under CI=true, where
// that is a failure.
#define PCSCSTACK_SKIP_OR_FAIL(why)                                                  \
  do {                                                                               \
    if (::pcscstack::unavailableStackFails()) {                                      \
      GTEST_FAIL() << "CI=true, and the PC/SC stack cannot run: " << (why);          \
    }                                                                                \
    GTEST_SKIP() << "PC/SC stack cannot run here: " << (why);                        \
  } while (false)

// Starts the stack, or skips as above. A stack that starts but misbehaves always fails.
#define PCSCSTACK_START_OR_SKIP(stack)                                                  \
  do {                                                                                  \
    const ::pcscstack::StartResult stackStart_ = (stack).start();                       \
    if (stackStart_.outcome == ::pcscstack::StartResult::kUnavailable) {                \
      PCSCSTACK_SKIP_OR_FAIL(stackStart_.message);                                      \
    }                                                                                   \
    ASSERT_EQ(stackStart_.outcome, ::pcscstack::StartResult::kStarted) << stackStart_.message; \
  } while (false)

namespace pcscstack {

class StackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& reader : stack_.configuredReaders()) {
        const std::string log = stack_.cardLog(reader);
        if (!log.empty()) std::cerr << "--- card log of \"" << reader << "\":\n" << log;
      }
      std::cerr << "--- pcscd log:\n" << stack_.pcscdLog();
    }
    stack_.stop();
    std::string problems;
    for (const std::string& problem : stack_.problems()) problems += problem + "; ";
    EXPECT_EQ(problems, "") << "programs of the stack ended badly";
  }

  PcscStack stack_;
};

}  // namespace pcscstack

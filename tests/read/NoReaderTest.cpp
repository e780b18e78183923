// SPDX-License-Identifier: Apache-2.0
// ekestrel-read where PC/SC offers no reader at all, or no service: a process of its own, since
// the library lists the readers only once per process.

#include <gtest/gtest.h>

#include <sstream>

#include "ReaderProgram.h"
#include "fakepcsc/FakePcscSession.h"

namespace ekread {
namespace {

class NoReader : public fakepcsc::SessionTest {};

TEST_F(NoReader, EveryModeReportsIt) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--list"}, {"--raw", "1", "--out", "unused"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(runReader(args, out, err), kExitFailure) << ::testing::PrintToString(args);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "ekestrel-read: starting the library: SCARD_E_NO_READERS_AVAILABLE (0x8010002E): "
              "no reader: no smart card reader is attached\n");
  }
}

// With the service stopped the library finds no reader either; the programs say what is wrong.
TEST_F(NoReader, WithoutTheServiceEveryModeSaysItIsNotRunning) {
  fakepcsc::stopService();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--list"}, {"--raw", "1", "--out", "unused"}, {"--watch"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(runReader(args, out, err), kExitFailure) << ::testing::PrintToString(args);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "ekestrel-read: connecting to the smart card service: SCARD_E_NO_SERVICE "
              "(0x8010001D): the smart card service is not running\n")
        << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace ekread

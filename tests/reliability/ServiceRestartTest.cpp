// SPDX-License-Identifier: Apache-2.0
// The PC/SC resource manager stopping and starting again while the library stays loaded (on
// Windows it stops when the last reader is unplugged). While it is gone the card operations say
// so instead of "no card"; once it is back they get the reader a fresh context and read the card,
// the reader keeping its name and place; nothing of the lost context is left behind.

#include <string>

#include "LibraryCase.h"

namespace {

using fakepcsc::Function;

std::string codeOf(int32_t status) { return hexCode(static_cast<uint32_t>(status)); }

std::string readerName(const Exports& api, int32_t index) {
  char name[256] = {};
  int32_t size = sizeof name;
  return api.GetReaderName(index, name, &size) == EK_ERROR_SUCCESS ? name : "<none>";
}

void expectOneReaderHeld(const char* after) {
  EXPECT_EQ(fakepcsc::openContexts(), 1) << "contexts after " << after;
  EXPECT_EQ(fakepcsc::openCardHandles(), 1) << "card handles after " << after;
}

class ServiceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    clean_ = cleanRead(sampleUnder(cardsim::kT1));
    session_ = std::make_unique<LibraryCase>(sampleUnder(cardsim::kT1));
    ASSERT_TRUE(session_->startAndSelect());
    expectFullReadAsClean(api(), clean_, "before the service stops");
  }

  const Exports& api() const { return session_->api; }
  int32_t contextsEstablished() const { return fakepcsc::callCount(Function::EstablishContext); }

  CleanRead clean_;
  std::unique_ptr<LibraryCase> session_;
};

TEST_F(ServiceRestart, WhileTheServiceIsGoneTheCardOperationsSaySo) {
  fakepcsc::stopService();
  Records records;
  for (CardOperation operation : kFullRead) {
    EXPECT_EQ(codeOf(run(api(), operation, records)), codeOf(EK_SCARD_E_NO_SERVICE))
        << nameOf(operation);
  }
  EXPECT_EQ(readOuts(api()).documentStatus, EK_ERROR_INVALID_ACCESS) << "the card read before";
  // The lost context was given back; no new one could be had.
  EXPECT_EQ(fakepcsc::openContexts(), 0);
  EXPECT_EQ(fakepcsc::openCardHandles(), 0);
  EXPECT_EQ(readerName(api(), 0), kReader) << "the reader keeps its place";

  fakepcsc::startService();
  expectFullReadAsClean(api(), clean_, "once the service is back");
  expectOneReaderHeld("the service came back");
  EXPECT_EQ(readerName(api(), 0), kReader);
  EXPECT_EQ(readerName(api(), 1), "<none>") << "the list was not made again";
}

TEST_F(ServiceRestart, ARestartBetweenTwoReadsCostsOneFreshContext) {
  const int32_t before = contextsEstablished();
  fakepcsc::stopService();
  fakepcsc::startService();
  expectFullReadAsClean(api(), clean_, "after the service restarted");
  EXPECT_EQ(contextsEstablished(), before + 1);
  expectOneReaderHeld("the restart");
  EXPECT_EQ(readerName(api(), 0), kReader);
}

// A context that stays unusable is renewed once per card operation, not in a loop.
TEST_F(ServiceRestart, EachCardOperationRenewsTheContextOnceAtMost) {
  fakepcsc::stopService();
  fakepcsc::startService();
  fakepcsc::failCall(Function::GetStatusChange,
                     fakepcsc::callCount(Function::GetStatusChange) + 1,
                     static_cast<uint32_t>(0x80100003), fakepcsc::Repeat::FromThenOn);
  Records records;
  for (CardOperation operation : kFullRead) {
    const int32_t before = contextsEstablished();
    EXPECT_EQ(codeOf(run(api(), operation, records)), codeOf(static_cast<int32_t>(0x80100003)))
        << nameOf(operation);
    EXPECT_EQ(contextsEstablished(), before + 1) << nameOf(operation);
    EXPECT_LE(fakepcsc::openContexts(), 1) << nameOf(operation);
  }
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// The PC/SC service going away and coming back while the library stays loaded, as on Windows
// when the last reader is unplugged: pcscd stopped and started again with the same readers.
// While it is gone the card operations say so; once it is back they read the card again,
// without the library being unloaded.

#include "LibraryOnStack.h"
#include "ReadOutChecks.h"

namespace integration {
namespace {

using apichecks::expectAllReadOuts;
using apichecks::expectReadOutsRefused;
using pcscstack::PcscStack;
using pcscstack::succeeded;

constexpr char kDesk[] = "Kestrel Service";

class ServiceRestart : public LibraryOnStack {
 protected:
  void SetUp() override {
    stack_.addReader(kDesk);
    PCSCSTACK_START_OR_SKIP(stack_);
    const std::string path = writeImage("card.json", {});
    ASSERT_TRUE(succeeded(stack_.insertCard(reader_, path)));
    image_ = cardsim::loadImage(path);
    ASSERT_NO_FATAL_FAILURE(loadLibrary());
    startAndSelect(reader_);
  }

  // A full read: the card processed, its read-outs, one raw file triple.
  void expectFullRead(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(codeText(api.sdProcessNewCard()), codeText(EK_ERROR_SUCCESS));
    expectAllReadOuts(api, image_);
    RawRegistration record{};
    EXPECT_EQ(codeText(api.sdReadRegistration(&record, 1)), codeText(EK_ERROR_SUCCESS));
    EXPECT_GT(record.dFileLength, 0);
  }

  const std::string reader_ = PcscStack::readerName(kDesk, 0);
  cardsim::CardImage image_;
};

TEST_F(ServiceRestart, CardOperationsSayTheServiceIsGoneAndReadAgainOnceItIsBack) {
  expectFullRead("before pcscd stops");

  ASSERT_TRUE(succeeded(stack_.stopPcscd()));
  // Not "no card": the card may well be there, the service is not.
  EXPECT_EQ(codeText(api.sdProcessNewCard()), codeText(EK_SCARD_E_NO_SERVICE));
  expectReadOutsRefused(api);
  RawRegistration record{};
  EXPECT_EQ(codeText(api.sdReadRegistration(&record, 1)), codeText(EK_SCARD_E_NO_SERVICE));
  // The library itself keeps going: its reader list and selection stay.
  EXPECT_EQ(readerNames(), (std::vector<std::string>{reader_, PcscStack::readerName(kDesk, 1)}));
  EXPECT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  EXPECT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);

  ASSERT_TRUE(succeeded(stack_.restartPcscd()));
  expectFullRead("after pcscd came back");
}

TEST_F(ServiceRestart, FirstReadAfterARestartNobodyNoticedSucceeds) {
  expectFullRead("before pcscd restarts");
  ASSERT_TRUE(succeeded(stack_.stopPcscd()));
  ASSERT_TRUE(succeeded(stack_.restartPcscd()));
  expectFullRead("after pcscd restarted between two reads");
  // And once more, now that the reader holds the fresh context.
  ASSERT_TRUE(succeeded(stack_.stopPcscd()));
  ASSERT_TRUE(succeeded(stack_.restartPcscd()));
  expectFullRead("after a second restart");
}

}  // namespace
}  // namespace integration

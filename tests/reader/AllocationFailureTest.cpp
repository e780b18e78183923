// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FailingAllocator.h"
#include "cardsim/Hex.h"
#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/FakePcscSession.h"
#include "fakepcsc/ScriptedCard.h"
#include "reader/APDU.h"
#include "reader/ReaderList.h"

// The listing under failing allocations must neither leak a reader nor a context, nor release
// one twice. Only the program's own allocations fail, not those of the fake PC/SC.

namespace {

using fakepcsc::Function;

void setUpReaders() {
  fakepcsc::reset();
  for (int i = 0; i < 18; ++i) {
    const std::string name = "Reader " + std::to_string(i);
    ASSERT_TRUE(fakepcsc::addReader(name));
    if (i % 3 == 2) continue;  // some readers stay empty
    auto card = std::make_shared<fakepcsc::ScriptedCard>(cardsim::parseHex("3B 02 14 50"),
                                                         cardsim::kT0);
    ASSERT_TRUE(fakepcsc::insertCard(name, card));
  }
}

// Every allocation the listing of 18 readers makes fails once in turn, the growth of the array
// past 16 places among them.
TEST(ReaderAllocationTest, ExhaustedMemoryLeaksNothing) {
  fakepcsc::Session session;
  int failures = 0;
  for (int nth = 0;; ++nth) {
    setUpReaders();
    bool threw = false;
    {
      ReaderList list;
      try {
        FailingAllocation failing(nth, allocatedByThisProgram);
        list.enumerate(kAllReaderKinds);
      } catch (...) {
        threw = true;
      }
      if (!FailingAllocation::struck()) {
        EXPECT_FALSE(threw);
        EXPECT_EQ(list.readerCount(), 18);
      }
    }
    EXPECT_EQ(fakepcsc::openContexts(), 0) << "allocation " << nth;
    EXPECT_EQ(fakepcsc::openCardHandles(), 0) << "allocation " << nth;
    EXPECT_EQ(fakepcsc::outstandingAllocations(), 0) << "allocation " << nth;
    EXPECT_EQ(fakepcsc::callCount(Function::ReleaseContext),
              fakepcsc::callCount(Function::EstablishContext))
        << "allocation " << nth << ": a context released twice or not at all";
    if (!FailingAllocation::struck()) break;
    failures += threw ? 1 : 0;
  }
  EXPECT_GT(failures, 18) << "each reader allocates, so many listings must have been cut short";
}

// Answers every command with 200 data bytes and 90 00, remembering nothing.
class EchoApdu : public APDU {
 public:
  int32_t transmit(const byte*, pcsc::Dword, byte* response, pcsc::Dword* capacity) override {
    for (int i = 0; i < 200; ++i) response[i] = static_cast<byte>(i);
    response[200] = 0x90;
    response[201] = 0x00;
    *capacity = 202;
    return 0;
  }
};

// Both exchange blocks are the object's own; a command whose data fit the block of the last one
// allocates nothing.
TEST(ReaderAllocationTest, RepeatedExchangeAllocatesNothing) {
  EchoApdu apdu;
  const byte data[4] = {0x54, 0x02, 0x00, 0x00};
  byte out[256];
  int32_t length = 256;
  ASSERT_EQ(apdu.transceive(0x00, 0xB1, 0x00, 0x00, 4, data, &length, out), 0);
  const int before = allocationsMade();
  for (int i = 0; i < 10; ++i) {
    length = 256;
    ASSERT_EQ(apdu.transceive(0x00, 0xB1, 0x00, 0x00, 4, data, &length, out), 0);
    length = 256;
    ASSERT_EQ(apdu.receive(0x00, 0xB0, 0x00, 0x00, &length, nullptr), 0);
  }
  EXPECT_EQ(allocationsMade(), before);
}


}  // namespace

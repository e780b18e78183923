// ekestrel-read --watch over the fake PC/SC: which states count as a new card, a reader that
// disappears, a prefix that names no reader. The cards arriving one after another are tested on
// the real stack (WatchStackTest.cpp).

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "ReaderProgram.h"
#include "Watch.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"
#include "fakepcsc/FakePcscSession.h"

namespace ekread {
namespace {

constexpr uint32_t kEmpty = 0x0010;
constexpr uint32_t kPresent = 0x0020;
constexpr uint32_t kInUse = 0x0100;

uint32_t withCounter(uint32_t state, uint32_t counter) { return state | counter << 16; }

TEST(CardArrivals, OneArrivalPerInsertion) {
  struct Step {
    uint32_t state;
    bool arrived;
    const char* what;
  };
  const Step steps[] = {
      {withCounter(kPresent, 4), true, "a card already there when the watch starts"},
      {withCounter(kPresent | kInUse, 4), false, "the same card, now in use"},
      {withCounter(kPresent, 4), false, "the same card, no longer in use"},
      {withCounter(kEmpty, 5), false, "taken out"},
      {withCounter(kEmpty, 5), false, "still empty"},
      {withCounter(kPresent, 6), true, "the next card"},
      {withCounter(kPresent, 8), true, "taken out and put back in between two looks"},
      {withCounter(kEmpty | kPresent, 8), false, "no new event"},
  };
  CardArrivals arrivals;
  for (const Step& step : steps) EXPECT_EQ(arrivals.arrived(step.state), step.arrived) << step.what;
}

TEST(CardArrivals, WhatTheReadItselfChangedIsNoNewCard) {
  CardArrivals arrivals;
  ASSERT_TRUE(arrivals.arrived(withCounter(kPresent, 1)));
  arrivals.handled(withCounter(kPresent, 2));  // say a reset had moved the counter
  EXPECT_FALSE(arrivals.arrived(withCounter(kPresent, 2)));
  EXPECT_TRUE(arrivals.arrived(withCounter(kPresent, 4)));
}

class WatchOverFake : public fakepcsc::SessionTest {
 protected:
  static constexpr const char* kReader = "Kestrel Desk 00 00";

  void SetUp() override {
    ASSERT_TRUE(fakepcsc::addReader(kReader));
    auto card = std::make_shared<cardsim::VirtualCard>(
        cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/minimal.json"));
    ASSERT_TRUE(fakepcsc::insertCard(kReader, card));
  }
};

TEST_F(WatchOverFake, ReaderThatDisappearsEndsTheWatch) {
  std::ostringstream out, err;
  int exitCode = -1;
  std::thread watch([&] { exitCode = runReader({"--watch", "--json"}, out, err); });
  // The card is read once the watch has seen it; then the reader goes.
  while (fakepcsc::callCount(fakepcsc::Function::Transmit) < 11) std::this_thread::yield();
  ASSERT_TRUE(fakepcsc::removeReader(kReader));
  watch.join();
  EXPECT_EQ(exitCode, kExitFailure);
  EXPECT_EQ(err.str(), std::string("ekestrel-read: watching \"") + kReader +
                           "\": the reader is no longer there\n");
  const std::string lines = out.str();
  EXPECT_EQ(lines.find("{\"reader\": \"Kestrel Desk 00 00\", \"document\": {}, \"vehicle\": "
                       "{\"registrationNumber\": \"EK-B 12\""),
            0u)
      << lines;
  EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "one card, one line: " << lines;
}

TEST_F(WatchOverFake, PrefixThatNamesNoReader) {
  std::ostringstream out, err;
  EXPECT_EQ(runReader({"--watch", "--reader", "Nobody"}, out, err), kExitFailure);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "ekestrel-read: selecting the reader \"Nobody\": SCARD_E_UNKNOWN_READER (0x80100009): "
            "no reader: no reader name begins with the name given, or no reader is selected\n");
}

}  // namespace
}  // namespace ekread

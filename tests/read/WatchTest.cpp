// SPDX-License-Identifier: Apache-2.0
// ekestrel-read --watch over the fake PC/SC: which states count as a new card, a reader that
// disappears, a prefix that names no reader. The cards arriving one after another are tested on
// the real stack (WatchStackTest.cpp).

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "ReaderProgram.h"
#include "CardSchema.h"
#include "WatchCards.h"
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

using ekcore::CardArrivals;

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

// The sample card, which takes its reader away while it answers command unit number
// `removeAt` (counted from 1): the reader is gone before the watch can look at it again.
class ReaderRemovingCard : public cardsim::SimulatedCard {
 public:
  ReaderRemovingCard(std::string reader, int32_t removeAt)
      : card_(cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/minimal.json")),
        reader_(std::move(reader)),
        removeAt_(removeAt) {}

  cardsim::ByteVector atr() const override { return card_.atr(); }
  cardsim::Protocol preferredProtocol() const override { return card_.preferredProtocol(); }
  void reset() override { card_.reset(); }
  bool removed() const override { return card_.removed(); }
  cardsim::ByteVector transmit(const cardsim::ByteVector& command,
                               cardsim::Protocol protocol) override {
    if (++commands_ == removeAt_) fakepcsc::removeReader(reader_);
    return card_.transmit(command, protocol);
  }

 private:
  cardsim::VirtualCard card_;
  std::string reader_;
  int32_t removeAt_;
  int32_t commands_ = 0;
};

class WatchOverFake : public fakepcsc::SessionTest {
 public:
  static constexpr const char* kReader = "Kestrel Desk 00 00";
};

// The minimal sample under T=0: 11 command units per read.
constexpr int32_t kUnitsPerRead = 11;

std::string readerGoneMessage() {
  return std::string("ekestrel-read: watching \"") + WatchOverFake::kReader +
         "\": the reader is no longer there: SCARD_E_READER_UNAVAILABLE (0x80100017): the reader is "
         "not available\n";
}

TEST_F(WatchOverFake, ReaderThatDisappearsAfterTheReadEndsTheWatch) {
  ASSERT_TRUE(fakepcsc::addReader(kReader));
  ASSERT_TRUE(fakepcsc::insertCard(kReader, std::make_shared<ReaderRemovingCard>(kReader, 0)));
  std::ostringstream out, err;
  int exitCode = -1;
  std::thread watch([&] { exitCode = runReader({"--watch", "--json"}, out, err); });
  // After the read's last unit the watch looks at the reader once and then waits again: once
  // both have begun, the card has been printed.
  while (fakepcsc::callCount(fakepcsc::Function::Transmit) < kUnitsPerRead) {
    std::this_thread::yield();
  }
  const int32_t looksAfterRead = fakepcsc::callCount(fakepcsc::Function::GetStatusChange) + 2;
  while (fakepcsc::callCount(fakepcsc::Function::GetStatusChange) < looksAfterRead) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(fakepcsc::removeReader(kReader));
  watch.join();
  EXPECT_EQ(exitCode, kExitFailure);
  EXPECT_EQ(err.str(), readerGoneMessage());
  const std::string lines = out.str();
  const nlohmann::json card = nlohmann::json::parse(lines.substr(0, lines.find('\n')));
  EXPECT_TRUE(cardschema::matches(lines));
  EXPECT_EQ(card.at("reader"), "Kestrel Desk 00 00") << lines;
  EXPECT_EQ(card.at("vehicle").at("registrationNumber"), "EK-B 12") << lines;
  EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "one card, one line: " << lines;
}

// PC/SC marks a reader that has gone as ignored, so only the look right after the read sees it:
// the watch must end there instead of waiting forever.
TEST_F(WatchOverFake, ReaderThatDisappearsDuringTheReadEndsTheWatch) {
  const struct {
    int32_t removeAt;
    const char* what;
  } cases[] = {
      {kUnitsPerRead, "while the card answers the last unit of the read"},
      {3, "in the middle of the read"},
  };
  const std::string readFailed = std::string("ekestrel-read: reading the card in \"") + kReader +
                                 "\": SCARD_E_READER_UNAVAILABLE (0x80100017): the reader is not "
                                 "available\n";
  for (const auto& c : cases) {
    ASSERT_TRUE(fakepcsc::addReader(kReader)) << c.what;
    ASSERT_TRUE(fakepcsc::insertCard(
        kReader, std::make_shared<ReaderRemovingCard>(kReader, c.removeAt)))
        << c.what;
    std::ostringstream out, err;
    EXPECT_EQ(runReader({"--watch", "--json"}, out, err), kExitFailure) << c.what;
    EXPECT_EQ(out.str(), "") << c.what;
    EXPECT_EQ(err.str(), readFailed + readerGoneMessage()) << c.what;
  }
}

TEST_F(WatchOverFake, PrefixThatNamesNoReader) {
  ASSERT_TRUE(fakepcsc::addReader(kReader));
  std::ostringstream out, err;
  EXPECT_EQ(runReader({"--watch", "--reader", "Nobody"}, out, err), kExitFailure);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "ekestrel-read: selecting the reader \"Nobody\": SCARD_E_UNKNOWN_READER (0x80100009): "
            "no reader: no reader name begins with the name given, or no reader is selected\n");
}

}  // namespace
}  // namespace ekread

// SPDX-License-Identifier: Apache-2.0
// The watch of eKestrelCore over the fake PC/SC, where a real stack cannot stage it: the service
// going and coming back at an exact moment, a reader that does not come back with it, how often
// the watch looks for the service meanwhile, a cancel from another thread, and its C functions.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "ReaderProgram.h"
#include "WatchCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "eKestrelAPI.h"
#include "eKestrelCore.h"
#include "fakepcsc/FakePcscSession.h"

namespace ekcore {
namespace {

using Json = Watch::Json;
using Clock = std::chrono::steady_clock;

// Drives the watch against a simulated smart card service. Each test changes the simulated world,
// by stopping the service or removing a reader or card, and then takes events one at a time from
// next, so their order is checked as well as their content. An end event is the last one; after
// it, next only reports that the watch has ended. Tests that loop must restore the service and the
// reader before the next pass. The last tests go through the reader program and the C functions
// instead of the class.
constexpr const char* kReader = "Kestrel Desk 00 00";  // the process's one reader list
constexpr uint32_t kNoService = 0x8010001D;
// Short enough for quick tests, but the checks depend on them: the service is looked for about
// every 50 ms, and the grace for a missing reader must lie above the 100 ms and below the 1000 ms
// that the tests wait.
constexpr WatchTiming kQuick{20, 50, 300};

std::shared_ptr<cardsim::SimulatedCard> sampleCard() {
  return std::make_shared<cardsim::VirtualCard>(
      cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/minimal.json"));
}

class WatchService : public fakepcsc::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakepcsc::addReader(kReader));
    ASSERT_TRUE(fakepcsc::insertCard(kReader, sampleCard()));
  }

  // The next event within a second; what it is, with the reader's name when it has one.
  static std::string nextEvent(Watch& watch, Json* whole = nullptr) {
    Json event;
    const WatchResult result = watch.next(1000, event);
    if (whole) *whole = event;
    if (result == kWatchTimeout) return "timeout";
    if (result == kWatchEnded) return "ended";
    std::string text = event.value("event", "?");
    if (event.contains("reason")) text += " " + event.value("reason", "");
    if (event.contains("reader")) text += " " + event.value("reader", "");
    return text;
  }
};

const std::string kInserted = std::string("inserted ") + kReader;

TEST_F(WatchService, GoesOnAcrossTheServiceAndReportsTheCardThereOnItsReturn) {
  // A prefix is enough to select the reader; the events carry its full name.
  Watch watch(std::string("Kestrel Desk"), kQuick);
  EXPECT_EQ(nextEvent(watch), kInserted);
  fakepcsc::stopService();
  Json gone;
  EXPECT_EQ(nextEvent(watch, &gone), "service-gone");
  EXPECT_EQ(gone.value("status", 0u), kNoService);
  // Waiting for the service: a fresh context at the poll rate, not in a busy loop.
  const int32_t triedBefore = fakepcsc::callCount(fakepcsc::Function::EstablishContext);
  Json none;
  EXPECT_EQ(watch.next(500, none), kWatchTimeout);
  const int32_t tried = fakepcsc::callCount(fakepcsc::Function::EstablishContext) - triedBefore;
  // 500 ms at 50 ms each makes about 10 tries; the bounds allow for a slow machine but would catch
  // a busy loop.
  EXPECT_GE(tried, 5) << "about one try per 50 ms";
  EXPECT_LE(tried, 12) << "about one try per 50 ms";
  fakepcsc::startService();
  EXPECT_EQ(nextEvent(watch), "service-back");
  EXPECT_EQ(nextEvent(watch), kInserted) << "the card was there all along, and is read again";
  ASSERT_TRUE(fakepcsc::removeCard(kReader));
  EXPECT_EQ(nextEvent(watch), std::string("removed ") + kReader);
  EXPECT_EQ(nextEvent(watch), "timeout");
}

TEST_F(WatchService, ReaderMissingOnceTheServiceIsBackEndsTheWatchOnlyAfterTheGrace) {
  const struct {
    bool readerComesBack;
    const char* expected;
  } cases[] = {
      {true, "inserted"},
      {false, "end reader-gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Watch watch(std::string(kReader), kQuick);
    EXPECT_EQ(nextEvent(watch), kInserted);
    fakepcsc::stopService();
    // Removed only while the service is stopped, so the watch meets the loss on the service's
    // return and not as a reader unplugged during normal waiting.
    ASSERT_TRUE(fakepcsc::removeReader(kReader));
    EXPECT_EQ(nextEvent(watch), "service-gone");
    fakepcsc::startService();
    EXPECT_EQ(nextEvent(watch), "service-back");
    const Clock::time_point back = Clock::now();
    Json none;
    EXPECT_EQ(watch.next(100, none), kWatchTimeout) << "a reader may take a moment to return: "
                                                     << none.dump();
    if (c.readerComesBack) {
      ASSERT_TRUE(fakepcsc::addReader(kReader));
      ASSERT_TRUE(fakepcsc::insertCard(kReader, sampleCard()));
      EXPECT_EQ(nextEvent(watch), kInserted);
      // The reader and card are back in place, so the second case starts from the same state as
      // the first.
      continue;
    }
    Json end;
    EXPECT_EQ(nextEvent(watch, &end), std::string("end reader-gone ") + kReader);
    EXPECT_GE(Clock::now() - back, std::chrono::milliseconds(kQuick.readerGraceMs));
    EXPECT_EQ(end.value("action", ""),
              std::string("watching \"") + kReader + "\": the reader is no longer there");
    EXPECT_EQ(nextEvent(watch), "ended");
    ASSERT_TRUE(fakepcsc::addReader(kReader));  // for the next test
    ASSERT_TRUE(fakepcsc::insertCard(kReader, sampleCard()));
  }
}

TEST_F(WatchService, CancelFromAnotherThreadEndsAWaitWithoutLimit) {
  const bool serviceAway[] = {false, true};
  for (bool away : serviceAway) {
    SCOPED_TRACE(away ? "while the service is away" : "while waiting for a card");
    Watch watch(std::string(kReader), kQuick);
    EXPECT_EQ(nextEvent(watch), kInserted);
    if (away) {
      fakepcsc::stopService();
      EXPECT_EQ(nextEvent(watch), "service-gone");
    }
    std::thread canceller([&] {
      // Gives the main thread time to enter next, so that the cancel has to wake a wait already
      // under way.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      watch.cancel();
    });
    Json end;
    // Not an ASSERT, because returning before the join would destroy a running thread object and
    // terminate the process.
    EXPECT_EQ(watch.next(kWaitForever, end), kWatchCancelled);
    canceller.join();
    EXPECT_EQ(end, (Json{{"event", "end"}, {"reason", "cancelled"}}));
    EXPECT_EQ(nextEvent(watch), "ended");
    fakepcsc::startService();
  }
}

TEST_F(WatchService, WithoutTheServiceTheProgramSaysSo) {
  fakepcsc::stopService();
  std::ostringstream out, err;
  // A service missing at the start is a failure that ends the program, whereas one that stops
  // during a watch is waited for.
  EXPECT_EQ(ekread::runReader({"--watch"}, out, err), ekread::kExitFailure);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "ekestrel-read: connecting to the smart card service: SCARD_E_NO_SERVICE "
            "(0x8010001D): the smart card service is not running\n");
}

// Copies the text before freeing it, as the caller owns what the C functions hand out. A null
// shows up as "(null)".
std::string takeText(char* text) {
  std::string copy = text ? text : "(null)";
  ekcFree(text);
  return copy;
}

TEST_F(WatchService, CFunctions) {
  sdStartup();  // the library's own context, if it keeps one, is not the watch's
  // A baseline instead of zero, because the library may hold a context of its own.
  const int32_t contextsBefore = fakepcsc::openContexts();
  EXPECT_EQ(ekcWatchOpen(kReader, nullptr), 87);
  EkcWatch* watch = nullptr;
  ASSERT_EQ(ekcWatchOpen("Kestrel", &watch), 0);
  ASSERT_NE(watch, nullptr);
  // A non-null start value that is no real text: the ASSERT on the first event leaves the test
  // before takeText could read or free it.
  char* event = reinterpret_cast<char*>(1);
  EXPECT_EQ(ekcWatchNext(nullptr, 0, &event), 87);
  EXPECT_EQ(ekcWatchNext(watch, 0, nullptr), 87);
  ASSERT_EQ(ekcWatchNext(watch, 1000, &event), EKC_WATCH_EVENT);
  EXPECT_EQ(takeText(event), std::string("{\"event\":\"inserted\",\"reader\":\"") + kReader + "\"}");
  ASSERT_EQ(ekcWatchNext(watch, 0, &event), EKC_WATCH_TIMEOUT);
  // Without an event the pointer is reset to null, so the text freed above cannot be used or freed
  // a second time.
  EXPECT_EQ(event, nullptr);
  // Called while nobody is waiting, the cancel must be remembered, or the next call, which has no
  // time limit, would hang.
  ekcWatchCancel(watch);
  ASSERT_EQ(ekcWatchNext(watch, EKC_WATCH_FOREVER, &event), EKC_WATCH_CANCELLED);
  EXPECT_EQ(takeText(event), "{\"event\":\"end\",\"reason\":\"cancelled\"}");
  EXPECT_EQ(ekcWatchNext(watch, EKC_WATCH_FOREVER, &event), EKC_WATCH_ENDED);
  EXPECT_EQ(event, nullptr);
  ekcWatchClose(watch);
  ekcWatchCancel(nullptr);
  ekcWatchClose(nullptr);

  // Opening succeeds although no reader has this name; the failure arrives as the first event,
  // which is also the last, even with a timeout of 0.
  ASSERT_EQ(ekcWatchOpen("Nobody", &watch), 0);
  ASSERT_EQ(ekcWatchNext(watch, 0, &event), EKC_WATCH_EVENT);
  const Json end = Json::parse(takeText(event));
  EXPECT_EQ(end, (Json{{"event", "end"}, {"reason", "failed"}, {"status", 0x80100009u},
                       {"action", "selecting the reader \"Nobody\""}}));
  ekcWatchClose(watch);
  EXPECT_EQ(fakepcsc::openContexts(), contextsBefore) << "the watches left none behind";
}

}  // namespace
}  // namespace ekcore

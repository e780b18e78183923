// SPDX-License-Identifier: Apache-2.0
// A host that breaks the one-thread contract: two threads run every export of one loaded library
// at once, over the same reader and card. The calls must come out as if made one after the
// other: each status one that some order of the calls gives, every read-out and raw record that
// succeeds equal to a clean read, and no memory corrupted (the sanitizer builds watch that).

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LibraryCase.h"

namespace {

// Rounds per thread; each round is a full read with every export, a few hundred exchanges.
constexpr int kRounds = 100;
// Every so many rounds a thread stops the library, so the other one meets a stopped library too.
constexpr int kCleanupEvery = 4;

// What one thread saw that no serial order of the calls gives. Collected per thread and reported
// by the main thread, because GoogleTest's assertions are not made from other threads here.
class Findings {
 public:
  explicit Findings(int thread) : thread_(thread) {}
  void add(int round, const std::string& what) {
    if (texts_.size() < kKept) {
      texts_.push_back("thread " + std::to_string(thread_) + ", round " + std::to_string(round) +
                       ": " + what);
    }
    ++count_;
  }
  int count() const { return count_; }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  static constexpr size_t kKept = 12;
  int thread_;
  int count_ = 0;
  std::vector<std::string> texts_;
};

class HostThread {
 public:
  HostThread(const Exports& api, const CleanRead& clean, int thread)
      : api_(api), clean_(clean), findings_(thread) {}

  void run(const std::atomic<bool>& go) {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) oneRound(round);
  }
  const Findings& findings() const { return findings_; }

 private:
  // True when the status is one of the allowed ones; a finding otherwise.
  bool expectOneOf(int round, const char* call, int32_t status,
                   std::initializer_list<int32_t> allowed) {
    for (int32_t code : allowed)
      if (status == code) return true;
    findings_.add(round, std::string(call) + " gave " + hexCode(static_cast<uint32_t>(status)));
    return false;
  }

  // A read-out is either refused (the other thread selected the reader again, or a read of its
  // failed) or delivers exactly what a clean read delivered.
  template <typename Structure>
  void readOut(int round, const char* call, int32_t(EKESTREL_CALL* export_)(Structure*),
               const Structure& expected) {
    Structure data;
    const int32_t status = export_(&data);
    if (expectOneOf(round, call, status, {EK_ERROR_SUCCESS, EK_ERROR_INVALID_ACCESS}) &&
        status == EK_ERROR_SUCCESS && std::memcmp(&data, &expected, sizeof data) != 0) {
      findings_.add(round, std::string(call) + " delivered other data than a clean read");
    }
  }

  void oneRound(int round) {
    expectOneOf(round, "sdStartup", api_.sdStartup(),
                {EK_ERROR_SUCCESS, EK_ERROR_SERVICE_ALREADY_RUNNING});

    char name[256];
    int32_t size = sizeof name;
    const int32_t named = api_.GetReaderName(0, name, &size);
    if (expectOneOf(round, "GetReaderName", named,
                    {EK_ERROR_SUCCESS, EK_ERROR_SERVICE_NOT_ACTIVE}) &&
        named == EK_ERROR_SUCCESS && std::string(name) != kReader) {
      findings_.add(round, "GetReaderName gave \"" + std::string(name) + "\"");
    }
    expectOneOf(round, "SelectReader", api_.SelectReader(kReader),
                {EK_ERROR_SUCCESS, EK_ERROR_SERVICE_NOT_ACTIVE});
    expectOneOf(round, "sdProcessNewCard", api_.sdProcessNewCard(),
                {EK_ERROR_SUCCESS, EK_ERROR_SERVICE_NOT_ACTIVE});

    readOut(round, "sdReadDocumentData", api_.sdReadDocumentData, clean_.readOuts.document);
    readOut(round, "sdReadVehicleData", api_.sdReadVehicleData, clean_.readOuts.vehicle);
    readOut(round, "sdReadPersonalData", api_.sdReadPersonalData, clean_.readOuts.personal);

    const auto records = std::make_unique<Records>();
    for (int32_t type = 1; type <= 3; ++type) {
      RawRegistration& record = records->byType[type - 1];
      const int32_t status = api_.sdReadRegistration(&record, type);
      if (expectOneOf(round, "sdReadRegistration", status,
                      {EK_ERROR_SUCCESS, EK_ERROR_SERVICE_NOT_ACTIVE}) &&
          status == EK_ERROR_SUCCESS && !sameRecord(record, clean_.records.byType[type - 1])) {
        findings_.add(round, "sdReadRegistration(" + std::to_string(type) +
                                 ") delivered another record than a clean read");
      }
    }

    if (round % kCleanupEvery == kCleanupEvery - 1) {
      expectOneOf(round, "sdCleanup", api_.sdCleanup(),
                  {EK_ERROR_SUCCESS, EK_ERROR_SERVICE_NOT_ACTIVE});
    }
  }

  const Exports& api_;
  const CleanRead& clean_;
  Findings findings_;
};

TEST(TwoHostThreads, EveryExportAtOnceComesOutAsIfCalledInTurn) {
  const cardsim::CardImage image = sampleUnder(cardsim::kT1);
  const CleanRead clean = cleanRead(image);
  LibraryCase session(image);
  ASSERT_TRUE(session.startAndSelect());

  std::atomic<bool> go{false};
  HostThread first(session.api, clean, 1);
  HostThread second(session.api, clean, 2);
  std::thread one([&] { first.run(go); });
  std::thread two([&] { second.run(go); });
  go.store(true);
  one.join();
  two.join();

  for (const HostThread* host : {&first, &second}) {
    EXPECT_EQ(host->findings().count(), 0);
    for (const std::string& text : host->findings().texts()) ADD_FAILURE() << text;
  }
  // The threads leave the library as a one-thread host would: it reads the card as before.
  const int32_t restarted = session.api.sdStartup();
  EXPECT_TRUE(restarted == EK_ERROR_SUCCESS || restarted == EK_ERROR_SERVICE_ALREADY_RUNNING)
      << hexCode(static_cast<uint32_t>(restarted));
  EXPECT_EQ(session.api.SelectReader(kReader), EK_ERROR_SUCCESS);
  expectFullReadAsClean(session.api, clean, "after the two threads");
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Faults in the PC/SC calls other than SCardTransmit that a host's session depends on: the
// contexts and the listing in sdStartup, the state query and the connect of every card operation.
// Each row fails chosen calls (counted from the loading of the library) with each of the results
// below; every export must return the status the design gives, the library may hold no more than
// its reader's one context and one card handle, a failed start leaves nothing open, and once the
// fault is gone the same loaded library must start and read the card as a clean read does.

#include <iostream>
#include <vector>

#include "LibraryCase.h"

namespace {

using fakepcsc::Function;

const uint32_t kResults[] = {kRemovedCard, kResetCard, kReaderUnavailable, kNoService,
                             kServiceStopped};
// The connect results for which the listing keeps a reader.
const std::vector<uint32_t> kKeptWhileListing = {kRemovedCard, kResetCard};
const std::vector<uint32_t> kDroppedWhileListing = {kReaderUnavailable, kNoService,
                                                    kServiceStopped};

constexpr int32_t kOk = EK_ERROR_SUCCESS;
constexpr int32_t kNoReaders = EK_SCARD_E_NO_READERS_AVAILABLE;
constexpr int32_t kNotStarted = EK_ERROR_SERVICE_NOT_ACTIVE;
constexpr int32_t kNoCard = EK_SCARD_E_NO_SMARTCARD;
constexpr int32_t kUnsupported = EK_SCARD_E_CARD_UNSUPPORTED;

struct CallFailure {
  Function function;
  std::vector<int32_t> calls;
};

struct Expected {
  int32_t startup;
  int32_t select;
  int32_t operations[kOperations];  // in the order of kFullRead
};

// Stands in an Expected for the result the row injects.
constexpr int32_t kTheResult = 0x7FFFFFFF;

// A context lost with a stopped or restarted resource manager; the card operations then get
// the reader a fresh context, once each, and try again.
bool losesTheContext(uint32_t result) { return result == kNoService || result == kServiceStopped; }

struct CallFaultCase {
  const char* name;
  std::vector<CallFailure> failures;
  std::vector<uint32_t> results;  // empty: every result of kResults
  Expected expected;
  const Expected* whenContextLost = nullptr;  // for those results, when it differs
};

constexpr Expected kNotStartedAtAll = {kNoReaders, kNotStarted,
                                       {kNotStarted, kNotStarted, kNotStarted, kNotStarted}};
constexpr Expected kUnharmed = {kOk, kOk, {kOk, kOk, kOk, kOk}};
// Both tries of the first two card operations fail; the third and fourth find the service back.
constexpr Expected kFirstTwoOperationsTold = {kOk, kOk, {kTheResult, kTheResult, kOk, kOk}};

// In a clean session sdStartup makes the calls EstablishContext 1 (listing) and 2 (the reader's
// own), ListReaders 1 and Connect 1; each card operation then makes two GetStatusChange calls
// (its card test, then the one in connect) and one Reconnect. A lost context costs the card
// operation a fresh one and its step once more; the reader then holds no card handle, so its next
// connection is a fresh one (Connect) instead of a reset (Reconnect).
const CallFaultCase kCases[] = {
    {"listing context", {{Function::EstablishContext, {1}}}, {}, kNotStartedAtAll},
    {"the reader's own context", {{Function::EstablishContext, {2}}}, {}, kNotStartedAtAll},
    {"reader names", {{Function::ListReaders, {1}}}, {}, kNotStartedAtAll},
    {"connect while listing, reader dropped",
     {{Function::Connect, {1}}}, kDroppedWhileListing, kNotStartedAtAll},
    {"connect while listing, reader kept without card",
     {{Function::Connect, {1}}}, kKeptWhileListing, kUnharmed},
    {"connect while listing and in every card operation",
     {{Function::Connect, {1, 2, 3, 4, 5}}}, kKeptWhileListing,
     {kOk, kOk, {kUnsupported, kUnsupported, kUnsupported, kUnsupported}}},
    {"card test of the first card operation",
     {{Function::GetStatusChange, {1}}}, {}, {kOk, kOk, {kNoCard, kOk, kOk, kOk}}, &kUnharmed},
    {"card test from the first card operation on",
     {{Function::GetStatusChange, {1, 2, 3, 4}}}, {}, {kOk, kOk, {kNoCard, kNoCard, kNoCard, kNoCard}},
     &kFirstTwoOperationsTold},
    {"state query in the first connect",
     {{Function::GetStatusChange, {2}}}, {}, {kOk, kOk, {kUnsupported, kOk, kOk, kOk}}, &kUnharmed},
    {"state query in the first connect and every call after it",
     {{Function::GetStatusChange, {2, 3, 4, 5}}}, {}, {kOk, kOk, {kUnsupported, kNoCard, kNoCard, kNoCard}},
     &kFirstTwoOperationsTold},
    // A failed reset is followed by a fresh connection, which takes the card over.
    {"reset of the card in the first card operation",
     {{Function::Reconnect, {1}}}, {}, kUnharmed},
    {"reset of the card in every card operation",
     {{Function::Reconnect, {1, 2, 3, 4}}}, {}, kUnharmed},
    {"reset and fresh connection in the first card operation",
     {{Function::Reconnect, {1}}, {Function::Connect, {2}}}, {}, {kOk, kOk, {kUnsupported, kOk, kOk, kOk}},
     &kUnharmed},
    // Without a card handle the later operations connect afresh, and fail again.
    {"reset in the first card operation, fresh connection in every one",
     {{Function::Reconnect, {1}}, {Function::Connect, {2, 3, 4, 5}}}, {},
     {kOk, kOk, {kUnsupported, kUnsupported, kUnsupported, kUnsupported}}, &kFirstTwoOperationsTold},
};

void expectStatus(int32_t status, int32_t expected, const char* call) {
  EXPECT_EQ(hexCode(static_cast<uint32_t>(status)), hexCode(static_cast<uint32_t>(expected))) << call;
}

void expectAtMostOneReaderHeld(const char* after) {
  EXPECT_LE(fakepcsc::openContexts(), 1) << "contexts after " << after;
  EXPECT_LE(fakepcsc::openCardHandles(), 1) << "card handles after " << after;
}

void runCase(const CallFaultCase& row, uint32_t result, const CleanRead& clean) {
  SCOPED_TRACE(std::string(row.name) + " fails with " + hexCode(result));
  LibraryCase session(sampleUnder(cardsim::kT1));
  if (!session.loaded()) return;
  for (const CallFailure& failure : row.failures)
    for (int32_t call : failure.calls) fakepcsc::failCall(failure.function, call, result);
  const Exports& api = session.api;
  Expected expected =
      row.whenContextLost != nullptr && losesTheContext(result) ? *row.whenContextLost : row.expected;
  for (int32_t& status : expected.operations) {
    if (status == kTheResult) status = static_cast<int32_t>(result);
  }

  const int32_t started = api.sdStartup();
  expectStatus(started, expected.startup, "sdStartup");
  if (started != kOk) {
    EXPECT_EQ(fakepcsc::openContexts(), 0) << "contexts after a failed sdStartup";
    EXPECT_EQ(fakepcsc::openCardHandles(), 0) << "card handles after a failed sdStartup";
  }
  expectAtMostOneReaderHeld("sdStartup");
  expectStatus(api.SelectReader(kReader), expected.select, "SelectReader");
  Records records;
  for (size_t i = 0; i < kOperations; ++i) {
    const int32_t status = run(api, kFullRead[i], records);
    expectStatus(status, expected.operations[i], nameOf(kFullRead[i]));
    expectAtMostOneReaderHeld(nameOf(kFullRead[i]));
  }
  const int32_t expectedReadOut =
      expected.operations[0] == kOk ? kOk : EK_ERROR_INVALID_ACCESS;
  expectStatus(readOuts(api).documentStatus, expectedReadOut, "sdReadDocumentData");

  // The fault is gone: a library that did not start starts now, and the card reads as before.
  expectStatus(api.sdStartup(), started == kOk ? EK_ERROR_SERVICE_ALREADY_RUNNING : kOk,
               "sdStartup once the fault is gone");
  expectStatus(api.SelectReader(kReader), kOk, "SelectReader once the fault is gone");
  expectFullReadAsClean(api, clean, "once the fault is gone");
}

TEST(PcscCallFaults, StartupStateAndConnectFailures) {
  const CleanRead clean = cleanRead(sampleUnder(cardsim::kT1));
  int32_t cases = 0;
  for (const CallFaultCase& row : kCases) {
    std::vector<uint32_t> results = row.results;
    if (results.empty()) results.assign(std::begin(kResults), std::end(kResults));
    for (uint32_t result : results) {
      runCase(row, result, clean);
      ++cases;
    }
  }
  std::cout << cases << " PC/SC call fault cases run" << std::endl;
}

// A reader unplugged while the library holds its handle: the card operations find no card, and
// once it is plugged in again the library connects to it afresh.
TEST(PcscCallFaults, ReaderUnpluggedAndPluggedInAgain) {
  const CleanRead clean = cleanRead(sampleUnder(cardsim::kT1));
  for (CardOperation unpluggedAfter : kFullRead) {
    SCOPED_TRACE(std::string("unplugged after ") + nameOf(unpluggedAfter));
    LibraryCase session(sampleUnder(cardsim::kT1));
    if (!session.startAndSelect()) continue;
    Records records;
    bool unplugged = false;
    for (CardOperation operation : kFullRead) {
      const int32_t status = run(session.api, operation, records);
      expectStatus(status, unplugged ? kNoCard : kOk, nameOf(operation));
      if (operation == unpluggedAfter) {
        ASSERT_TRUE(fakepcsc::removeReader(kReader));
        unplugged = true;
      }
    }
    EXPECT_EQ(readOuts(session.api).documentStatus, kOk) << "the cache of the card read before";
    expectStatus(session.api.sdProcessNewCard(), kNoCard, "sdProcessNewCard without the reader");
    expectAtMostOneReaderHeld("the reader was unplugged");
    session.plugIn();
    expectFullReadAsClean(session.api, clean, "once the reader is back");
  }
}

}  // namespace

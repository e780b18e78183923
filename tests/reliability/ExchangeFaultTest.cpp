// SPDX-License-Identifier: Apache-2.0
// A full read (sdProcessNewCard, then sdReadRegistration for the types 1 to 3) with a fault at
// every one of its exchanges: once at that exchange only, and once at that exchange and at every
// exchange after it. Each call must return the status the fault gives, whichever exchange it
// struck (the application's SELECT as much as a file read), nothing may be sent after a failed exchange, the cache must be forgotten when the
// fault struck while the card was processed, no context or handle may be left behind, and once the
// fault is gone the same loaded library must read the card as before.

#include <iostream>
#include <vector>

#include "LibraryCase.h"
#include "cardsim/Hex.h"

namespace {

using cardsim::ByteVector;

enum class Role { SelectApplication, SelectFile, ReadBinary, GetResponse };

const char* nameOf(Role role) {
  switch (role) {
    case Role::SelectApplication: return "SELECT of the application";
    case Role::SelectFile: return "SELECT FILE";
    case Role::ReadBinary: return "READ BINARY";
    case Role::GetResponse: return "GET RESPONSE";
  }
  return "?";
}

Role roleOf(const ByteVector& command) {
  if (command.size() >= 4 && command[1] == 0xA4) {
    return command[2] == 0x04 ? Role::SelectApplication : Role::SelectFile;
  }
  if (command.size() >= 2 && command[1] == 0xB1) return Role::ReadBinary;
  if (command.size() >= 2 && command[1] == 0xC0) return Role::GetResponse;
  ADD_FAILURE() << "unexpected command " << cardsim::toHex(command);
  return Role::SelectFile;
}

struct TransmitFault {
  const char* name;
  uint32_t result;      // what SCardTransmit returns; 0: it succeeds with `answer` instead
  ByteVector answer;    // what arrives instead of the card's answer
  int32_t status;       // what the card operation it strikes returns
};

// A failed transmission passes through unchanged; an answer without a complete status word counts
// as a failed transmission (SCARD_F_COMM_ERROR); an error status word makes the card unsupported.
const TransmitFault kFaults[] = {
    {"card removed", kRemovedCard, {}, static_cast<int32_t>(kRemovedCard)},
    {"card reset by another application", kResetCard, {}, static_cast<int32_t>(kResetCard)},
    {"reader gone", kReaderUnavailable, {}, static_cast<int32_t>(kReaderUnavailable)},
    {"resource manager not running", kNoService, {}, static_cast<int32_t>(kNoService)},
    {"resource manager stopped", kServiceStopped, {}, static_cast<int32_t>(kServiceStopped)},
    {"answer of 0 bytes", 0, {}, static_cast<int32_t>(kCommError)},
    {"answer of 1 byte", 0, {0x90}, static_cast<int32_t>(kCommError)},
    {"error status word 6F 00", 0, {0x6F, 0x00}, EK_SCARD_E_CARD_UNSUPPORTED},
};

void inject(const TransmitFault& fault, int32_t exchange) {
  if (fault.result != 0) {
    fakepcsc::failCall(fakepcsc::Function::Transmit, exchange, fault.result);
  } else {
    fakepcsc::forceTransmitResponse(exchange, fault.answer);
  }
}

// The exchanges of a clean full read: what each one is, and after which one each operation ends.
struct ExchangeMap {
  std::vector<Role> roles;
  size_t lastOf[kOperations] = {};
  size_t operationOf(size_t exchange) const {
    size_t operation = 0;
    while (operation + 1 < kOperations && exchange > lastOf[operation]) ++operation;
    return operation;
  }
};

ExchangeMap mapExchanges(const cardsim::CardImage& image) {
  SCOPED_TRACE("mapping the exchanges of a clean read");
  ExchangeMap map;
  LibraryCase session(image);
  if (!session.startAndSelect()) return map;
  Records records;
  for (size_t i = 0; i < kOperations; ++i) {
    EXPECT_EQ(run(session.api, kFullRead[i], records), EK_ERROR_SUCCESS) << nameOf(kFullRead[i]);
    map.lastOf[i] = static_cast<size_t>(fakepcsc::callCount(fakepcsc::Function::Transmit));
  }
  for (const ByteVector& command : fakepcsc::commands(kReader)) map.roles.push_back(roleOf(command));
  EXPECT_EQ(map.roles.size(), map.lastOf[kOperations - 1]);
  return map;
}

void runCase(const cardsim::CardImage& image, const ExchangeMap& map, const CleanRead& clean,
             const TransmitFault& fault, bool lasting, int32_t exchange) {
  const size_t struckOperation = map.operationOf(static_cast<size_t>(exchange));
  const Role role = map.roles[static_cast<size_t>(exchange) - 1];
  SCOPED_TRACE(std::string(fault.name) + (lasting ? " from exchange " : " at exchange ") +
               std::to_string(exchange) + " (" + nameOf(role) + " in " +
               nameOf(kFullRead[struckOperation]) + ")");
  LibraryCase session(image);
  if (!session.startAndSelect()) return;
  ASSERT_EQ(fakepcsc::callCount(fakepcsc::Function::Transmit), 0) << "the listing sent commands";
  inject(fault, exchange);

  Records records;
  for (size_t i = 0; i < kOperations; ++i) {
    const int32_t before = fakepcsc::callCount(fakepcsc::Function::Transmit);
    const bool afterTheStrike = i > struckOperation;
    if (lasting && afterTheStrike) inject(fault, before + 1);
    const int32_t status = run(session.api, kFullRead[i], records);
    const int32_t after = fakepcsc::callCount(fakepcsc::Function::Transmit);

    int32_t expected = EK_ERROR_SUCCESS;
    if (i == struckOperation) {
      expected = fault.status;
      EXPECT_EQ(after, exchange) << nameOf(kFullRead[i]) << " went on after the failed exchange";
    } else if (lasting && afterTheStrike) {
      expected = fault.status;
      EXPECT_EQ(after, before + 1) << nameOf(kFullRead[i]) << " went on after the failed SELECT";
    }
    EXPECT_EQ(hexCode(static_cast<uint32_t>(status)), hexCode(static_cast<uint32_t>(expected)))
        << nameOf(kFullRead[i]);
    if (expected == EK_ERROR_SUCCESS && i > 0) {
      EXPECT_TRUE(sameRecord(records.byType[i - 1], clean.records.byType[i - 1]))
          << nameOf(kFullRead[i]) << " delivered another record than a clean read";
    }
    EXPECT_LE(fakepcsc::openContexts(), 1) << "contexts after " << nameOf(kFullRead[i]);
    EXPECT_LE(fakepcsc::openCardHandles(), 1) << "card handles after " << nameOf(kFullRead[i]);
  }

  // Only a fault while the card was processed leaves nothing to read out.
  const ReadOuts outs = readOuts(session.api);
  if (kFullRead[struckOperation] == CardOperation::ProcessNewCard) {
    EXPECT_EQ(outs.documentStatus, EK_ERROR_INVALID_ACCESS);
    EXPECT_EQ(outs.vehicleStatus, EK_ERROR_INVALID_ACCESS);
    EXPECT_EQ(outs.personalStatus, EK_ERROR_INVALID_ACCESS);
  } else {
    EXPECT_TRUE(outs == clean.readOuts) << "the cache changed by a raw read-out's fault";
  }
  expectFullReadAsClean(session.api, clean, "once the fault is gone");
}

void runEveryExchange(cardsim::Protocol protocol, bool lasting) {
  const cardsim::CardImage image = sampleUnder(protocol);
  const ExchangeMap map = mapExchanges(image);
  const CleanRead clean = cleanRead(image);
  ASSERT_FALSE(map.roles.empty());
  // Every card operation opens with the application's SELECT, the very first exchange included.
  EXPECT_EQ(map.roles.front(), Role::SelectApplication);
  int32_t cases = 0;
  int32_t atTheSelect = 0;
  const auto exchanges = static_cast<int32_t>(map.roles.size());
  for (const TransmitFault& fault : kFaults) {
    for (int32_t exchange = 1; exchange <= exchanges; ++exchange) {
      runCase(image, map, clean, fault, lasting, exchange);
      ++cases;
      if (map.roles[static_cast<size_t>(exchange) - 1] == Role::SelectApplication) ++atTheSelect;
    }
  }
  EXPECT_EQ(atTheSelect, static_cast<int32_t>(kOperations * (sizeof kFaults / sizeof kFaults[0])));
  std::cout << "T=" << (protocol == cardsim::kT0 ? 0 : 1) << ", failing "
            << (lasting ? "from one exchange on" : "at one exchange") << ": " << exchanges
            << " exchanges in a full read, " << cases << " fault cases run, " << atTheSelect
            << " of them at the application's SELECT" << std::endl;
}

// The card pulled out right after exchange `answered` (0: before the first): as pcsc-lite reports
// it, the next exchange is not transacted, and every card operation after that finds no card.
void runPulledCase(const cardsim::CardImage& image, const ExchangeMap& map, const CleanRead& clean,
                   int32_t answered) {
  SCOPED_TRACE("card pulled out after exchange " + std::to_string(answered));
  const TransmitFault notTransacted = {"not transacted", kNotTransacted, {},
                                       static_cast<int32_t>(kNotTransacted)};
  LibraryCase session(image);
  if (!session.startAndSelect()) return;
  session.card->setScript(cardsim::FaultScript().removeAfter(answered));
  const auto next = static_cast<size_t>(answered) + 1;
  const bool inTheMiddle = next <= map.roles.size() &&
                           (answered == 0 || map.operationOf(next) == map.operationOf(next - 1));
  const size_t struckOperation = next <= map.roles.size() ? map.operationOf(next) : kOperations;

  Records records;
  for (size_t i = 0; i < kOperations; ++i) {
    int32_t expected = EK_ERROR_SUCCESS;
    if (i == struckOperation && inTheMiddle && answered > 0) {
      expected = notTransacted.status;
    } else if (i >= struckOperation) {
      expected = EK_SCARD_E_NO_SMARTCARD;
    }
    const int32_t status = run(session.api, kFullRead[i], records);
    EXPECT_EQ(hexCode(static_cast<uint32_t>(status)), hexCode(static_cast<uint32_t>(expected)))
        << nameOf(kFullRead[i]);
    EXPECT_LE(fakepcsc::openCardHandles(), 1) << "card handles after " << nameOf(kFullRead[i]);
  }
  const bool processed = struckOperation > 0;
  EXPECT_EQ(readOuts(session.api).documentStatus,
            processed ? EK_ERROR_SUCCESS : EK_ERROR_INVALID_ACCESS);

  session.card->reinsert();
  EXPECT_TRUE(fakepcsc::insertCard(kReader, session.card));
  expectFullReadAsClean(session.api, clean, "once the card is back");
}

void pullAfterEveryExchange(cardsim::Protocol protocol) {
  const cardsim::CardImage image = sampleUnder(protocol);
  const ExchangeMap map = mapExchanges(image);
  const CleanRead clean = cleanRead(image);
  ASSERT_FALSE(map.roles.empty());
  int32_t cases = 0;
  for (int32_t answered = 0; answered <= static_cast<int32_t>(map.roles.size()); ++answered) {
    runPulledCase(image, map, clean, answered);
    ++cases;
  }
  std::cout << "T=" << (protocol == cardsim::kT0 ? 0 : 1) << ": " << cases
            << " cases of a card pulled out run" << std::endl;
}

TEST(ExchangeFaults, CardPulledOutAfterEveryExchange) {
  pullAfterEveryExchange(cardsim::kT1);
  pullAfterEveryExchange(cardsim::kT0);
}

TEST(ExchangeFaults, T1AtOneExchange) { runEveryExchange(cardsim::kT1, false); }
TEST(ExchangeFaults, T1FromOneExchangeOn) { runEveryExchange(cardsim::kT1, true); }

// Under T=0 the card announces its answers with 61xx, so GET RESPONSE exchanges fail too.
TEST(ExchangeFaults, T0AtOneExchange) { runEveryExchange(cardsim::kT0, false); }
TEST(ExchangeFaults, T0FromOneExchangeOn) { runEveryExchange(cardsim::kT0, true); }

}  // namespace

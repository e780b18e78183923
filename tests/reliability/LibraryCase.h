// SPDX-License-Identifier: Apache-2.0
#pragma once

// One case of a table of faults: the fake PC/SC reset, one reader holding a virtual card, and the
// shipped library loaded afresh over it; plus the full read that the cases repeat and what a
// clean full read delivers.

#include <cstdint>
#include <memory>
#include <string>

#include "ApiHarness.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "fakepcsc/FakePcscSession.h"

constexpr const char* kReader = "Kestrel Test Reader 0";

// PC/SC results the faults use.
constexpr uint32_t kRemovedCard = 0x80100069;
constexpr uint32_t kResetCard = 0x80100068;
constexpr uint32_t kReaderUnavailable = 0x80100017;
constexpr uint32_t kNoService = 0x8010001D;
constexpr uint32_t kServiceStopped = 0x8010001E;
constexpr uint32_t kCommError = 0x80100013;
constexpr uint32_t kNotTransacted = 0x80100016;

// The full sample, served under the given protocol.
cardsim::CardImage sampleUnder(cardsim::Protocol protocol);

// Closing a case (or destroying it) unloads the library and expects every PC/SC context, card
// handle and block of PC/SC memory back; the fake's problems become failures. Failures name the
// case through the caller's SCOPED_TRACE.
class LibraryCase {
 public:
  explicit LibraryCase(const cardsim::CardImage& image);
  ~LibraryCase() { close(); }
  LibraryCase(const LibraryCase&) = delete;
  LibraryCase& operator=(const LibraryCase&) = delete;

  bool loaded() const { return library_ != nullptr; }
  void close();
  // sdStartup and SelectReader of kReader; false with a failure when either fails.
  bool startAndSelect();
  // The reader plugged in with a fresh card from the same image.
  void plugIn();
  // The reader unplugged and plugged in again; the fake forgets the old reader's exchange log.
  void replug();

  Exports api;
  std::shared_ptr<cardsim::VirtualCard> card;

 private:
  fakepcsc::Session fake_;
  cardsim::CardImage image_;
  std::unique_ptr<LoadedLibrary> library_;
};

// The card operations of a full read, in the order the cases run them.
enum class CardOperation { ProcessNewCard, Registration1, Registration2, Registration3 };
constexpr CardOperation kFullRead[] = {CardOperation::ProcessNewCard, CardOperation::Registration1,
                                       CardOperation::Registration2, CardOperation::Registration3};
constexpr size_t kOperations = sizeof kFullRead / sizeof kFullRead[0];

const char* nameOf(CardOperation operation);

// The raw records of the three registration types, by operation.
struct Records {
  RawRegistration byType[3];
  Records();
};

// Runs one card operation; sdReadRegistration writes into its record of `records`.
int32_t run(const Exports& api, CardOperation operation, Records& records);

// What the three read-outs deliver now.
struct ReadOuts {
  int32_t documentStatus = -1;
  int32_t vehicleStatus = -1;
  int32_t personalStatus = -1;
  DocumentData document;
  VehicleData vehicle;
  PersonalData personal;
};
ReadOuts readOuts(const Exports& api);
bool operator==(const ReadOuts& a, const ReadOuts& b);
bool sameRecord(const RawRegistration& a, const RawRegistration& b);

// A clean full read: statuses all 0, the records and the read-outs it delivers.
struct CleanRead {
  Records records;
  ReadOuts readOuts;
};
// Reads the image in a case of its own; failures when the clean read does not succeed.
CleanRead cleanRead(const cardsim::CardImage& image);

// The full read once more: every operation must succeed and deliver what the clean read did.
void expectFullReadAsClean(const Exports& api, const CleanRead& clean, const char* when);

std::string hexCode(uint32_t value);

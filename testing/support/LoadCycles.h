// SPDX-License-Identifier: Apache-2.0
#pragma once

// Cycles of a host that loads a shipped DLL (eKestrelAPI.dll or eKestrelVerify.dll), uses it and
// unloads it again, over the fake PC/SC, and the figures of the process that every loading must leave as it found them: free
// thread-local storage slots, open kernel handles and committed private memory. Windows only;
// shared by the load-cycle benchmark and its test.

#include <cstdint>
#include <memory>
#include <string>

#include "cardsim/CardImage.h"
#include "eKestrelAPI.h"

struct ProcessFigures {
  int32_t freeTlsSlots = 0;
  int32_t openHandles = 0;
  int64_t committedBytes = 0;
};

bool operator==(const ProcessFigures& a, const ProcessFigures& b);
std::string describe(const ProcessFigures& figures);

// Measured by taking every free slot and handing them back, probing every handle value up to a
// long run of unused ones, and adding up the committed private regions of the address space.
ProcessFigures processFigures();

enum class CycleKind {
  Plain,     // LoadLibrary, sdCleanup (eKestrelVerify: a trust set made and freed), FreeLibrary
  Throwing,  // LoadLibrary, a full read of the sample card, a card whose registration date the
             // parser refuses (the library throws and catches inside), FreeLibrary;
             // eKestrelVerify: the sample's first triple checked against the sample root, and a
             // trust path that is no UTF-8 (the path conversion throws inside), FreeLibrary
};
const char* nameOf(CycleKind kind);

enum class ShippedDll { Api, Verify };
const char* fileOf(ShippedDll dll);

// The fake PC/SC with the two readers the cycles use; kept for the life of the object.
class LoadCycles {
 public:
  LoadCycles();
  ~LoadCycles();
  LoadCycles(const LoadCycles&) = delete;
  LoadCycles& operator=(const LoadCycles&) = delete;

  // One cycle; empty when every call gave what it must and the unloaded library left no PC/SC
  // context, card handle or PC/SC memory behind, otherwise what went wrong.
  std::string run(ShippedDll dll, CycleKind kind);

 private:
  bool plugIn();
  void unplug();
  std::string runApi(CycleKind kind);
  std::string runVerify(CycleKind kind);

  cardsim::CardImage sample_;
  cardsim::CardImage refused_;
  // The sample card's first triple as eKestrelAPI.dll hands it out, read once.
  std::unique_ptr<RawRegistration> sampleTriple_;
};

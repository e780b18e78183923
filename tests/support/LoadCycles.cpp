/*
 * Loads the library, calls its exports against a fake PC/SC and unloads it again, and measures
 * what the process holds, so that a caller can compare the figures between cycles. The two card
 * images are built once in the constructor; each run plugs in fresh readers and cards, works with
 * the library in an inner scope, and looks at the fake after that scope has ended. Failures are
 * collected as text in one string, and an empty string means a cycle without problems.
 */
#include "LoadCycles.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "ApiExports.h"
#include "cardsim/CardImage.h"
#include "cardsim/VirtualCard.h"
#include "fakepcsc/FakePcsc.h"

namespace {

constexpr const char* kSampleReader = "Kestrel Sample Reader";
constexpr const char* kRefusedReader = "Kestrel Refused Date Reader";
// Handle values are multiples of 4; past this many unused ones in a row none is open.
constexpr int32_t kUnusedHandlesAtTheEnd = 4096;

// Windows does not report the number, so this takes slots until none is left, counts them and
// gives them back. For that moment no other thread can get one.
int32_t freeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) taken.push_back(slot);
  for (DWORD slot : taken) TlsFree(slot);
  return static_cast<int32_t>(taken.size());
}

// Tries the values 4, 8, 12 and so on. Every open handle sets the count of unused ones back to
// zero, so gaps shorter than the limit do not end the search.
int32_t openHandles() {
  int32_t open = 0;
  int32_t unused = 0;
  for (uintptr_t value = 4; unused < kUnusedHandlesAtTheEnd; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      unused = 0;
    } else {
      ++unused;
    }
  }
  return open;
}

int64_t committedBytes() {
  int64_t sum = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  // VirtualQuery returns 0 past the highest user address, which ends the walk.
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    // Private committed memory covers heaps and stacks; mapped files and loaded modules have other
    // types and are not counted.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      sum += static_cast<int64_t>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Stops if the address does not advance, which would otherwise loop forever.
    if (next <= address) break;
    address = next;
  }
  return sum;
}

std::string textOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample with a registration date of three characters, which no date form has.
cardsim::CardImage sampleWithRefusedDate(const std::string& sampleText) {
  const std::string field = "\"registrationDate\": \"";
  std::string text = sampleText;
  const size_t at = text.find(field);
  // Replaces eight characters after the opening quote: "01022003" becomes "XYZ". The field has to
  // be spelled in the file exactly as above, with one space after the colon.
  if (at != std::string::npos) text.replace(at + field.size(), 8, "XYZ");
  return cardsim::parseImage(text);
}


// Gives nothing on a match, so results can be joined without a test: status 5 with 0 wanted gives
// "NAME returned 5 instead of 0; ".
std::string expect(const char* call, int32_t status, int32_t wanted) {
  if (status == wanted) return {};
  std::ostringstream text;
  text << call << " returned " << status << " instead of " << wanted << "; ";
  return text.str();
}

// Goes on after a failed call, so one run reports every deviation. The refused card comes after
// the good one, and cleanup follows it, to show that the error leaves the library able to shut
// down.
std::string fullReadThenRefusedCard(const Exports& api) {
  std::string problem;
  problem += expect("sdStartup", api.sdStartup(), EK_ERROR_SUCCESS);
  problem += expect("SelectReader", api.SelectReader(kSampleReader), EK_ERROR_SUCCESS);
  problem += expect("sdProcessNewCard", api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  DocumentData document;
  VehicleData vehicle;
  PersonalData personal;
  problem += expect("sdReadDocumentData", api.sdReadDocumentData(&document), EK_ERROR_SUCCESS);
  problem += expect("sdReadVehicleData", api.sdReadVehicleData(&vehicle), EK_ERROR_SUCCESS);
  problem += expect("sdReadPersonalData", api.sdReadPersonalData(&personal), EK_ERROR_SUCCESS);
  auto raw = std::make_unique<RawRegistration>();
  for (int32_t type = 1; type <= 3; ++type)
    problem += expect("sdReadRegistration", api.sdReadRegistration(raw.get(), type), EK_ERROR_SUCCESS);
  problem += expect("SelectReader", api.SelectReader(kRefusedReader), EK_ERROR_SUCCESS);
  problem += expect("sdProcessNewCard (refused date)", api.sdProcessNewCard(),
                    EK_ERROR_INVALID_DATA);
  problem += expect("sdCleanup", api.sdCleanup(), EK_ERROR_SUCCESS);
  return problem;
}

}  // namespace

// Compares exactly, without a tolerance: one handle more makes two figures unequal.
bool operator==(const ProcessFigures& a, const ProcessFigures& b) {
  return a.freeTlsSlots == b.freeTlsSlots && a.openHandles == b.openHandles &&
         a.committedBytes == b.committedBytes;
}

std::string describe(const ProcessFigures& figures) {
  std::ostringstream text;
  text << figures.freeTlsSlots << " free TLS slots, " << figures.openHandles
       << " open handles, " << figures.committedBytes / 1024 << " KiB committed";
  return text.str();
}

ProcessFigures processFigures() { return {freeTlsSlots(), openHandles(), committedBytes()}; }

const char* nameOf(CycleKind kind) {
  return kind == CycleKind::Plain ? "plain" : "throwing";
}

LoadCycles::LoadCycles() {
  const std::string sampleText = textOf(std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
  sample_ = cardsim::parseImage(sampleText);
  refused_ = sampleWithRefusedDate(sampleText);
  fakepcsc::reset();
}

LoadCycles::~LoadCycles() { fakepcsc::reset(); }

// Stops at the first refusal. The cards are new objects in each cycle, so no card state carries
// over from the one before.
bool LoadCycles::plugIn() {
  return fakepcsc::addReader(kSampleReader) &&
         fakepcsc::insertCard(kSampleReader, std::make_shared<cardsim::VirtualCard>(sample_)) &&
         fakepcsc::addReader(kRefusedReader) &&
         fakepcsc::insertCard(kRefusedReader, std::make_shared<cardsim::VirtualCard>(refused_));
}

std::string LoadCycles::run(CycleKind kind) {
  // The readers come and go with every cycle: the fake logs every exchange of a reader until
  // the reader goes, and that log would grow the process by itself.
  std::string problem = plugIn() ? "" : "the fake refused the readers; ";
  {
    // The scope decides when the library is unloaded: the check of contexts, handles and memory
    // below has to come after it, when nothing may be left.
    LoadedLibrary library(kLibraryFile);
    Exports api;
    if (!library.loaded() || !api.resolve(library, problem)) return "cannot load: " + problem;
    if (kind == CycleKind::Plain) {
      // Cleanup without a startup has to be refused, so this cycle does little more than load and
      // unload.
      problem += expect("sdCleanup", api.sdCleanup(), EK_ERROR_SERVICE_NOT_ACTIVE);
    } else {
      problem += fullReadThenRefusedCard(api);
    }
  }
  if (fakepcsc::openContexts() != 0 || fakepcsc::openCardHandles() != 0 ||
      fakepcsc::outstandingAllocations() != 0) {
    problem += "PC/SC contexts, card handles or memory left after unloading; ";
  }
  fakepcsc::removeReader(kSampleReader);
  fakepcsc::removeReader(kRefusedReader);
  for (const std::string& complaint : fakepcsc::takeProblems()) problem += complaint + "; ";
  return problem;
}

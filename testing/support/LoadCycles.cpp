// SPDX-License-Identifier: Apache-2.0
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
#include "eKestrelVerify.h"
#include "fakepcsc/FakePcsc.h"

namespace {

// Runs cycles of loading, using and unloading the two DLLs over the fake PC/SC, and measures the
// process's free TLS slots, open handles and private memory. The constructor parses the sample
// card, derives a second card with a refused date from it, and reads one triple through the API
// library for the verify cycles. run picks runApi or runVerify, which loads its DLL, calls the
// exports and lets LoadedLibrary unload it. Complaints are appended to one string on the way, so
// an empty result means success. An API cycle plugs the readers in first, while a verify cycle
// needs none.
constexpr const char* kSampleReader = "Kestrel Sample Reader";
constexpr const char* kRefusedReader = "Kestrel Refused Date Reader";
// Handle values are multiples of 4; past this many unused ones in a row none is open.
constexpr int32_t kUnusedHandlesAtTheEnd = 4096;
// A trust path that is no UTF-8: eKestrelVerify.dll converts it to a wide path, which throws.
constexpr const char* kNoUtf8Path = "anchors-\xC3\x28.pem";

// Keeps each slot until TlsAlloc has none left and frees them only then. Freed at once, the same
// slot could be handed out again and the loop would not end.
int32_t freeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) taken.push_back(slot);
  for (DWORD slot : taken) TlsFree(slot);
  return static_cast<int32_t>(taken.size());
}

// A hit resets the run of misses, so the probe ends 4096 multiples of 4 past the last open handle
// it found.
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

// Walks the address space region by region from null until VirtualQuery fails past the last user
// address. Images and mapped files are left out, so the mapped image of a DLL does not count by
// itself.
int64_t committedBytes() {
  int64_t sum = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      sum += static_cast<int64_t>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Ends the walk if the end of a region wraps around instead of moving forward.
    if (next <= address) break;
    address = next;
  }
  return sum;
}

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, not an error.
std::string textOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample with a registration date of three characters, which no date form has.
cardsim::CardImage sampleWithRefusedDate(const std::string& sampleText) {
  const std::string field = "\"registrationDate\": \"";
  std::string text = sampleText;
  const size_t at = text.find(field);
  // Cuts the eight characters behind the opening quote, so a value such as 20090131 becomes XYZ
  // and the closing quote stays. The search needs the exact spacing of the field; without a match
  // the image equals the plain sample.
  if (at != std::string::npos) text.replace(at + field.size(), 8, "XYZ");
  return cardsim::parseImage(text);
}


// Empty on a match; otherwise the text ends in "; " so that callers can string results together
// with +=.
std::string expect(const char* call, int32_t status, int32_t wanted) {
  if (status == wanted) return {};
  std::ostringstream text;
  text << call << " returned " << status << " instead of " << wanted << "; ";
  return text.str();
}

// Goes on after a wrong status, so one cycle reports later failures as well. The order matters:
// start, select and process a card before reading it, and clean up last.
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
  // Changes the reader without a new sdStartup. Selecting must succeed, since the bad date is to
  // be refused only when the card is processed.
  problem += expect("SelectReader", api.SelectReader(kRefusedReader), EK_ERROR_SUCCESS);
  problem += expect("sdProcessNewCard (refused date)", api.sdProcessNewCard(),
                    EK_ERROR_INVALID_DATA);
  problem += expect("sdCleanup", api.sdCleanup(), EK_ERROR_SUCCESS);
  return problem;
}

// The exports of eKestrelVerify.dll that the cycles call, resolved by name.
struct VerifyExports {
  int32_t(EKV_CALL* ekvTrustCreate)(EkvTrust**) = nullptr;
  void(EKV_CALL* ekvTrustFree)(EkvTrust*) = nullptr;
  int32_t(EKV_CALL* ekvTrustAddPath)(EkvTrust*, const char*, int32_t*) = nullptr;
  int32_t(EKV_CALL* ekvVerifyRegistration)(const RawRegistration*, const EkvTrust*,
                                           EkvResult*) = nullptr;

  // False when one of the four names is missing. The pointers lead into the DLL and must not be
  // called once library is unloaded.
  bool resolve(const LoadedLibrary& library) {
    ekvTrustCreate = library.function<decltype(ekvTrustCreate)>("ekvTrustCreate");
    ekvTrustFree = library.function<decltype(ekvTrustFree)>("ekvTrustFree");
    ekvTrustAddPath = library.function<decltype(ekvTrustAddPath)>("ekvTrustAddPath");
    ekvVerifyRegistration =
        library.function<decltype(ekvVerifyRegistration)>("ekvVerifyRegistration");
    return ekvTrustCreate && ekvTrustFree && ekvTrustAddPath && ekvVerifyRegistration;
  }
};

// The root has to be in the set before the verification, or the chain has nothing to end at. It
// stays in trust, which the caller owns and frees.
std::string checkAgainstSampleRoot(const VerifyExports& verify, EkvTrust* trust,
                                   const RawRegistration& triple) {
  const std::string root = std::string(EKESTREL_SAMPLES_DIR) + "/TEST-ONLY-fictional-root.pem";
  int32_t added = 0;
  std::string problem = expect("ekvTrustAddPath", verify.ekvTrustAddPath(trust, root.c_str(), &added),
                               EKV_OK);
  EkvResult result{};
  problem += expect("ekvVerifyRegistration", verify.ekvVerifyRegistration(&triple, trust, &result),
                    EKV_OK);
  // The status alone is not enough: the verdicts on signature and chain are separate values in
  // result.
  if (result.signature != EKV_SIGNATURE_VALID || result.chain != EKV_CHAIN_TRUSTED) {
    problem += "the sample's triple is not valid and trusted; ";
  }
  // The conversion's exception is caught inside: a failure status, never a crash.
  if (verify.ekvTrustAddPath(trust, kNoUtf8Path, &added) == EKV_OK) {
    problem += "a trust path that is no UTF-8 was accepted; ";
  }
  return problem;
}

}  // namespace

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

// The braces fix the order of the measurements: slots, handles, memory. The vector of taken slots
// is therefore gone before memory is added up.
ProcessFigures processFigures() { return {freeTlsSlots(), openHandles(), committedBytes()}; }

const char* nameOf(CycleKind kind) {
  return kind == CycleKind::Plain ? "plain" : "throwing";
}

const char* fileOf(ShippedDll dll) {
  return dll == ShippedDll::Api ? kLibraryFile : "eKestrelVerify.dll";
}

LoadCycles::LoadCycles() {
  const std::string sampleText = textOf(std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
  sample_ = cardsim::parseImage(sampleText);
  refused_ = sampleWithRefusedDate(sampleText);
  fakepcsc::reset();
  sampleTriple_ = std::make_unique<RawRegistration>();
  plugIn();
  LoadedLibrary library(kLibraryFile);
  Exports api;
  std::string problem;
  // The first step that fails skips the read, and sampleTriple_ then stays as make_unique
  // initialised it.
  if (library.loaded() && api.resolve(library, problem) && api.sdStartup() == EK_ERROR_SUCCESS &&
      api.SelectReader(kSampleReader) == EK_ERROR_SUCCESS) {
    api.sdReadRegistration(sampleTriple_.get(), 1);
  }
  // The library goes while its readers are still plugged in, the same order that runApi keeps.
  library.unload();
  unplug();
}

LoadCycles::~LoadCycles() { fakepcsc::reset(); }

// Stops at the first refusal. New VirtualCard objects are made from the stored images each time,
// so no card state passes from one cycle to the next.
bool LoadCycles::plugIn() {
  return fakepcsc::addReader(kSampleReader) &&
         fakepcsc::insertCard(kSampleReader, std::make_shared<cardsim::VirtualCard>(sample_)) &&
         fakepcsc::addReader(kRefusedReader) &&
         fakepcsc::insertCard(kRefusedReader, std::make_shared<cardsim::VirtualCard>(refused_));
}

void LoadCycles::unplug() {
  fakepcsc::removeReader(kSampleReader);
  fakepcsc::removeReader(kRefusedReader);
}

std::string LoadCycles::run(ShippedDll dll, CycleKind kind) {
  return dll == ShippedDll::Api ? runApi(kind) : runVerify(kind);
}

std::string LoadCycles::runVerify(CycleKind kind) {
  LoadedLibrary library(fileOf(ShippedDll::Verify));
  VerifyExports verify;
  if (!library.loaded() || !verify.resolve(library)) return "cannot load eKestrelVerify.dll";
  EkvTrust* trust = nullptr;
  std::string problem = expect("ekvTrustCreate", verify.ekvTrustCreate(&trust), EKV_OK);
  if (kind == CycleKind::Throwing && trust) {
    problem += checkAgainstSampleRoot(verify, trust, *sampleTriple_);
  }
  // The set must be freed here, while the DLL is still loaded; library unloads it when the
  // function returns.
  verify.ekvTrustFree(trust);
  return problem;
}

std::string LoadCycles::runApi(CycleKind kind) {
  // The readers come and go with every cycle: the fake logs every exchange of a reader until
  // the reader goes, and that log would grow the process by itself.
  std::string problem = plugIn() ? "" : "the fake refused the readers; ";
  {
    // The inner block ends the life of library, which unloads the DLL before the fake is asked
    // what is left open.
    LoadedLibrary library(kLibraryFile);
    Exports api;
    if (!library.loaded() || !api.resolve(library, problem)) return "cannot load: " + problem;
    if (kind == CycleKind::Plain) {
      // Nothing was started in a plain cycle, so sdCleanup has to answer that the service is not
      // active.
      problem += expect("sdCleanup", api.sdCleanup(), EK_ERROR_SERVICE_NOT_ACTIVE);
    } else {
      problem += fullReadThenRefusedCard(api);
    }
  }
  if (fakepcsc::openContexts() != 0 || fakepcsc::openCardHandles() != 0 ||
      fakepcsc::outstandingAllocations() != 0) {
    problem += "PC/SC contexts, card handles or memory left after unloading; ";
  }
  // Comes before takeProblems, so that anything the fake records while the readers are removed is
  // part of this cycle's result.
  unplug();
  for (const std::string& complaint : fakepcsc::takeProblems()) problem += complaint + "; ";
  return problem;
}

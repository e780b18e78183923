#include "ApiHarness.h"

#include "cardsim/RegistrationCodec.h"

namespace {

template <typename Function>
bool resolveOne(const LoadedLibrary& library, const char* name, int ordinal, Function& target,
                std::string& problem) {
  void* address = library.byName(name);
  if (address == nullptr) {
    problem += std::string("no export named ") + name + "; ";
    return false;
  }
#if defined(_WIN32)
  if (library.byOrdinal(ordinal) != address) {
    problem += std::string(name) + " is not at ordinal " + std::to_string(ordinal) + "; ";
    return false;
  }
#else
  (void)ordinal;
#endif
  target = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

bool Exports::resolve(const LoadedLibrary& library, std::string& problem) {
  bool ok = true;
  ok &= resolveOne(library, "GetReaderName", 1, GetReaderName, problem);
  ok &= resolveOne(library, "SelectReader", 2, SelectReader, problem);
  ok &= resolveOne(library, "sdCleanup", 3, sdCleanup, problem);
  ok &= resolveOne(library, "sdProcessNewCard", 4, sdProcessNewCard, problem);
  ok &= resolveOne(library, "sdReadDocumentData", 5, sdReadDocumentData, problem);
  ok &= resolveOne(library, "sdReadPersonalData", 6, sdReadPersonalData, problem);
  ok &= resolveOne(library, "sdReadRegistration", 7, sdReadRegistration, problem);
  ok &= resolveOne(library, "sdReadVehicleData", 8, sdReadVehicleData, problem);
  ok &= resolveOne(library, "sdStartup", 9, sdStartup, problem);
  return ok;
}

cardsim::CardImage fullSample() {
  return cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/full.json");
}

cardsim::CardImage minimalSample() {
  return cardsim::loadImage(std::string(EKESTREL_SAMPLES_DIR) + "/minimal.json");
}

void ApiTest::SetUp() { reloadLibrary(); }

void ApiTest::TearDown() {
  unloadLibrary();
  // Unloading destroys the reader list, which must give back every context and card handle.
  EXPECT_EQ(fakepcsc::openContexts(), 0) << "PC/SC contexts left open after unloading";
  EXPECT_EQ(fakepcsc::openCardHandles(), 0) << "card handles left open after unloading";
  EXPECT_EQ(fakepcsc::outstandingAllocations(), 0) << "PC/SC memory not given back";
}

void ApiTest::unloadLibrary() {
  library_.reset();
  api = Exports{};
}

void ApiTest::reloadLibrary() {
  unloadLibrary();
  library_ = std::make_unique<LoadedLibrary>(kLibraryFile);
  ASSERT_TRUE(library_->loaded()) << "cannot load " << kLibraryFile;
  std::string problem;
  ASSERT_TRUE(api.resolve(*library_, problem)) << problem;
}

std::shared_ptr<cardsim::VirtualCard> ApiTest::addReader(const std::string& name,
                                                         const cardsim::CardImage* image) {
  EXPECT_TRUE(fakepcsc::addReader(name)) << name;
  if (image == nullptr) return nullptr;
  auto card = std::make_shared<cardsim::VirtualCard>(*image);
  EXPECT_TRUE(fakepcsc::insertCard(name, card)) << name;
  return card;
}

void ApiTest::startAndSelect(const std::string& prefix) {
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  ASSERT_EQ(api.SelectReader(prefix.c_str()), EK_ERROR_SUCCESS);
}

std::shared_ptr<cardsim::VirtualCard> ApiTest::readFullSample() {
  auto card = addReaderWithCard(kReader, fullSample());
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  return card;
}

std::string ApiTest::field(const cardsim::CardImage& image, uint16_t fileId,
                           const std::string& name) {
  auto file = image.files.find(fileId);
  if (file == image.files.end()) return {};
  cardsim::DecodedRegistration decoded = cardsim::decodeRegistrationFile(fileId, file->second.content);
  auto value = decoded.fields.find(name);
  if (value == decoded.fields.end()) return {};
  return std::string(value->second.begin(), value->second.end());
}

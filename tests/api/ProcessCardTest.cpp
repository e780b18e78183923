// SPDX-License-Identifier: Apache-2.0
// sdProcessNewCard: a card read into the cache, and every way it can fail.

#include <algorithm>
#include <cstring>

#include "ApiHarness.h"
#include "cardsim/RegistrationCodec.h"
#include "cardsim/Tlv.h"

namespace {

using ProcessCard = ApiTest;
using cardsim::ByteVector;

constexpr uint32_t kRemovedCard = 0x80100069;
constexpr uint32_t kNotTransacted = 0x80100016;
constexpr uint32_t kResetCard = 0x80100068;
constexpr uint32_t kSharingViolation = 0x8010000B;

bool cardWasRead(const Exports& api) {
  DocumentData document;
  return api.sdReadDocumentData(&document) == EK_ERROR_SUCCESS;
}

// Number of SELECT FILE commands for the file that the reader's log holds.
int selectsOf(const std::string& reader, uint16_t fileId) {
  const ByteVector select = {0x00, 0xA4, 0x02, 0x04, 0x02, static_cast<uint8_t>(fileId >> 8),
                             static_cast<uint8_t>(fileId)};
  int count = 0;
  for (const ByteVector& command : fakepcsc::commands(reader))
    if (command.size() >= select.size() && std::equal(select.begin(), select.end(), command.begin()))
      ++count;
  return count;
}

// The registration file as a card holds it, with the fields of the sample but another data
// template tag.
ByteVector withDataTemplate(const cardsim::CardImage& image, uint16_t fileId, uint16_t tag) {
  cardsim::DecodedRegistration decoded =
      cardsim::decodeRegistrationFile(fileId, image.files.at(fileId).content);
  cardsim::RegistrationContent content{decoded.fields, tag};
  return cardsim::encodeRegistrationFile(fileId, content, image.aid);
}

TEST_F(ProcessCard, ReadsTheFullSampleUnderBothProtocols) {
  for (cardsim::Protocol protocol : {cardsim::kT0, cardsim::kT1}) {
    cardsim::CardImage image = fullSample();
    image.protocol = protocol;
    image.atr = cardsim::defaultAtr(protocol);
    const std::string reader = protocol == cardsim::kT0 ? "Reader T0" : "Reader T1";
    addReaderWithCard(reader, image);
  }
  ASSERT_EQ(api.sdStartup(), EK_ERROR_SUCCESS);
  for (const char* reader : {"Reader T0", "Reader T1"}) {
    ASSERT_EQ(api.SelectReader(reader), EK_ERROR_SUCCESS);
    EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS) << reader;
    EXPECT_TRUE(cardWasRead(api)) << reader;
  }
}

TEST_F(ProcessCard, EmptyReaderGivesNoSmartcardWithoutSendingAnything) {
  addReader(kReader);
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_NO_SMARTCARD);
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::Transmit), 0);
  EXPECT_FALSE(cardWasRead(api));
}

TEST_F(ProcessCard, RemovedCardEmptiesTheCache) {
  readFullSample();
  ASSERT_TRUE(cardWasRead(api));
  ASSERT_TRUE(fakepcsc::removeCard(kReader));
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_NO_SMARTCARD);
  EXPECT_FALSE(cardWasRead(api));
}

TEST_F(ProcessCard, FailsBeforeStartupAndStillForgetsTheCardRead) {
  readFullSample();
  ASSERT_EQ(api.sdCleanup(), EK_ERROR_SUCCESS);
  ASSERT_TRUE(cardWasRead(api)) << "the cache survives sdCleanup";
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_FALSE(cardWasRead(api));
}

TEST_F(ProcessCard, CardWithoutTheApplicationIsUnsupported) {
  cardsim::CardImage image = fullSample();
  image.aid = {0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01};
  addReaderWithCard(kReader, image);
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_CARD_UNSUPPORTED);
  EXPECT_EQ(selectsOf(kReader, 0xD001), 0);
}

TEST_F(ProcessCard, ConnectFailureIsUnsupported) {
  addReaderWithCard(kReader, fullSample());
  startAndSelect();
  // The reader holds the handle of the listing, so the card is reset first; when that and the
  // fresh connection after it fail, the card cannot be used.
  fakepcsc::failCall(fakepcsc::Function::Reconnect, 1, kSharingViolation);
  fakepcsc::failCall(fakepcsc::Function::Connect, 2, kSharingViolation);
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_CARD_UNSUPPORTED);
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::Transmit), 0);
}

TEST_F(ProcessCard, MissingD031IsUnsupportedAfterTheOtherThreeWereRead) {
  cardsim::CardImage image = fullSample();
  image.files.erase(0xD031);
  addReaderWithCard(kReader, image);
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_CARD_UNSUPPORTED);
  EXPECT_FALSE(cardWasRead(api));
  for (uint16_t file : {0xD001, 0xD011, 0xD021, 0xD031}) EXPECT_EQ(selectsOf(kReader, file), 1) << std::hex << file;
}

TEST_F(ProcessCard, FileWithOneDataObjectIsBadFormat) {
  cardsim::CardImage image = fullSample();
  ByteVector header;
  ByteVector aid;
  cardsim::tlv::appendObject(aid, 0x4F, image.aid);
  cardsim::tlv::appendObject(header, 0x78, aid);
  image.withFile(0xD001, header);
  addReaderWithCard(kReader, image);
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_BAD_FORMAT);
  EXPECT_FALSE(cardWasRead(api));
}

TEST_F(ProcessCard, ParserRejectionIsInvalidDataAndStopsTheRead) {
  cardsim::CardImage image = fullSample();
  // D011 with the data template of D001 is not a D011 file.
  image.withFile(0xD011, withDataTemplate(image, 0xD011, 0x71));
  addReaderWithCard(kReader, image);
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_INVALID_DATA);
  EXPECT_FALSE(cardWasRead(api));
  EXPECT_EQ(selectsOf(kReader, 0xD021), 0);
  EXPECT_EQ(selectsOf(kReader, 0xD031), 0);
}

TEST_F(ProcessCard, OtherSevenxTemplatesAreAcceptedForD021AndD031) {
  cardsim::CardImage image = fullSample();
  image.withFile(0xD021, withDataTemplate(image, 0xD021, 0x7E));
  image.withFile(0xD031, withDataTemplate(image, 0xD031, 0x70));
  addReaderWithCard(kReader, image);
  startAndSelect();
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
}

TEST_F(ProcessCard, MalformedReadBinaryAnswerIsInvalidValue) {
  auto card = addReaderWithCard(kReader, fullSample());
  startAndSelect();
  // Under T=1: 1 SELECT by AID, 2 SELECT FILE D001, 3 the first READ BINARY.
  card->setScript(cardsim::FaultScript().response(3, {0x54, 0x03, 0xAA, 0xBB, 0xCC, 0x90, 0x00}));
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_INVALID_VALUE);
  card->setScript(cardsim::FaultScript().response(3, {0x53, 0x04, 0xAA, 0xBB, 0xCC, 0x90, 0x00}));
  EXPECT_EQ(api.sdProcessNewCard(), EK_SCARD_E_INVALID_VALUE);
  EXPECT_FALSE(cardWasRead(api));
}

TEST_F(ProcessCard, CardPulledAfterTheFirstFileGivesThePcscResultUnchanged) {
  auto card = readFullSample();
  // Commands up to, not including, the SELECT FILE of D011: the application and all of D001.
  const std::vector<ByteVector>& log = card->commandLog();
  const ByteVector selectD011 = {0x00, 0xA4, 0x02, 0x04, 0x02, 0xD0, 0x11};
  auto at = std::find_if(log.begin(), log.end(), [&](const ByteVector& command) {
    return command.size() >= selectD011.size() &&
           std::equal(selectD011.begin(), selectD011.end(), command.begin());
  });
  ASSERT_NE(at, log.end());
  const int32_t beforeD011 = static_cast<int32_t>(at - log.begin());

  // As pcsc-lite reports it: the exchange in flight when the card left still succeeds, the next
  // one is not transacted.
  card->setScript(cardsim::FaultScript().removeAfter(beforeD011));
  const int32_t status = api.sdProcessNewCard();
  EXPECT_EQ(static_cast<uint32_t>(status), kNotTransacted);
  EXPECT_FALSE(cardWasRead(api));

  // Served again, the card reads as before.
  card->reinsert();
  ASSERT_TRUE(fakepcsc::insertCard(kReader, card));
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  EXPECT_TRUE(cardWasRead(api));
}

TEST_F(ProcessCard, FailedExchangeResultsComeBackUnchanged) {
  addReaderWithCard(kReader, fullSample());
  startAndSelect();
  // Exchange 4 is the second chunk of D001 or the SELECT of D011: a file is being read.
  for (uint32_t result : {kRemovedCard, kResetCard, kNotTransacted}) {
    fakepcsc::failCall(fakepcsc::Function::Transmit,
                       fakepcsc::callCount(fakepcsc::Function::Transmit) + 4, result);
    EXPECT_EQ(static_cast<uint32_t>(api.sdProcessNewCard()), result);
    EXPECT_FALSE(cardWasRead(api));
  }
  EXPECT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
}

TEST_F(ProcessCard, EveryCallStartsFromAFreshlyResetCard) {
  readFullSample();
  DocumentData first;
  ASSERT_EQ(api.sdReadDocumentData(&first), EK_ERROR_SUCCESS);
  const int32_t reconnects = fakepcsc::callCount(fakepcsc::Function::Reconnect);
  ASSERT_EQ(api.sdProcessNewCard(), EK_ERROR_SUCCESS);
  EXPECT_EQ(fakepcsc::callCount(fakepcsc::Function::Reconnect), reconnects + 1);
  DocumentData second;
  ASSERT_EQ(api.sdReadDocumentData(&second), EK_ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

}  // namespace

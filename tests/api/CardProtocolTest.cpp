// SPDX-License-Identifier: Apache-2.0
// The command units the library sends, byte by byte, under T=0 and T=1, and how it takes the
// card's answers to SELECT FILE and READ BINARY.

#include <algorithm>
#include <vector>

#include "ApiHarness.h"

namespace {

using CardProtocol = ApiTest;
using cardsim::ByteVector;

// Reads registration triples from a simulated card, compares the recorded commands with expected
// bytes, then varies the card's answers and checks the status and the data delivered. A test
// adjusts its own copy of the full sample and puts it in kReader before startAndSelect, because
// the library lists its readers at startup. The tests that loop over cases reload the library and
// reset the fake first, so no reader list, selection or log carries over from one case to the
// next.
const ByteVector kSelectApplication = {0x00, 0xA4, 0x04, 0x04, 0x10, 0xA0, 0x00, 0x00, 0x00,
                                       0x77, 0x01, 0x08, 0x00, 0x07, 0x00, 0x00, 0xFE, 0x00,
                                       0x00, 0xAD, 0xF2};

// The image is taken by value, so the caller's copy stays as it was. The ATR changes along with
// the protocol because a card announces its protocol there, and the two have to agree.
cardsim::CardImage withProtocol(cardsim::CardImage image, cardsim::Protocol protocol) {
  image.protocol = protocol;
  image.atr = cardsim::defaultAtr(protocol);
  return image;
}

// The pointer carries no bounds: length must be at least 0 and no more than the area holds, so
// call this only once a read-out has stored the length.
ByteVector area(const uint8_t* bytes, int32_t length) { return ByteVector(bytes, bytes + length); }

TEST_F(CardProtocol, CommandBytesUnderT1CarryLe) {
  cardsim::CardImage image = withProtocol(fullSample(), cardsim::kT1);
  image.withFile(0xE001, ByteVector(300, 0xEE));
  // The commands name no size of 100, so the step between the offsets has to come from how many
  // bytes each answer delivered.
  image.chunkSize = 100;
  addReaderWithCard(kReader, image);
  startAndSelect();
  RawRegistration record;
  ASSERT_EQ(api.sdReadRegistration(&record, 1), EK_ERROR_SUCCESS);
  const std::vector<ByteVector> sent = fakepcsc::commands(kReader);
  ASSERT_GE(sent.size(), 2u);
  // As the very first command, this also shows that startup and selection send nothing to the
  // card.
  EXPECT_EQ(sent[0], kSelectApplication);
  EXPECT_EQ(sent[1], (ByteVector{0x00, 0xA4, 0x02, 0x04, 0x02, 0xD0, 0x01, 0x00}));
  // The 04 counts the four bytes 54 02 00 00, a data object holding the offset; the last 00 is Le.
  EXPECT_EQ(sent[2], (ByteVector{0x00, 0xB1, 0x00, 0x00, 0x04, 0x54, 0x02, 0x00, 0x00, 0x00}));
  // The E-file of 300 bytes in chunks of 100: offsets 0, 100, 200, high byte first.
  const std::vector<ByteVector> eFileReads = {
      {0x00, 0xB1, 0x00, 0x00, 0x04, 0x54, 0x02, 0x00, 0x00, 0x00},
      {0x00, 0xB1, 0x00, 0x00, 0x04, 0x54, 0x02, 0x00, 0x64, 0x00},
      {0x00, 0xB1, 0x00, 0x00, 0x04, 0x54, 0x02, 0x00, 0xC8, 0x00},
  };
  auto selectE001 = std::find(sent.begin(), sent.end(), ByteVector{0x00, 0xA4, 0x02, 0x04, 0x02, 0xE0, 0x01, 0x00});
  ASSERT_NE(selectE001, sent.end());
  // One SELECT and three reads must be there, or the range copied below would run past the end of
  // the log.
  ASSERT_GE(sent.end() - selectE001, 4);
  EXPECT_EQ(std::vector<ByteVector>(selectE001 + 1, selectE001 + 4), eFileReads);
  EXPECT_EQ(record.eFileLength, 300);
}

TEST_F(CardProtocol, CommandBytesUnderT0OmitLeAndFetchWithGetResponse) {
  cardsim::CardImage image = withProtocol(fullSample(), cardsim::kT0);
  addReaderWithCard(kReader, image);
  startAndSelect();
  RawRegistration record;
  ASSERT_EQ(api.sdReadRegistration(&record, 1), EK_ERROR_SUCCESS);
  // Whole exchanges are needed here, since the length to fetch stands in the card's answer and not
  // in a command.
  const std::vector<fakepcsc::Exchange> log = fakepcsc::exchanges(kReader);
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0].command, kSelectApplication);
  EXPECT_EQ(log[1].command, (ByteVector{0x00, 0xA4, 0x02, 0x04, 0x02, 0xD0, 0x01}));
  // The card announces the FCP with 61xx; the library fetches exactly that much.
  ASSERT_EQ(log[1].response.size(), 2u);
  EXPECT_EQ(log[1].response[0], 0x61);
  // The second status byte becomes Le: an answer of 61 10 would be followed by 00 C0 00 00 10.
  EXPECT_EQ(log[2].command, (ByteVector{0x00, 0xC0, 0x00, 0x00, log[1].response[1]}));
  EXPECT_EQ(log[3].command, (ByteVector{0x00, 0xB1, 0x00, 0x00, 0x04, 0x54, 0x02, 0x00, 0x00}));
}

struct FcpCase {
  const char* name;
  ByteVector fcp;
  int32_t status;
};

TEST_F(CardProtocol, FileControlParametersMustGiveTheSizeFirst) {
  // The outer length 0E covers 4 + 3 + 4 + 3 bytes, sixteen in all with the header; 80 02 00 05
  // gives a file size of 5.
  const ByteVector good = {0x62, 0x0E, 0x80, 0x02, 0x00, 0x05, 0x82, 0x01,
                           0x01, 0x83, 0x02, 0xE0, 0x01, 0x8A, 0x01, 0x05};
  // Only the tag changes. The value 00 05 stays, so a parser that skipped the tag check would
  // still find a size of 5 and wrongly succeed.
  ByteVector identifierFirst = good;
  identifierFirst[2] = 0x83;
  ByteVector notATemplate = good;
  notATemplate[0] = 0x6F;
  const FcpCase cases[] = {
      {"sixteen bytes, size first", good, EK_ERROR_SUCCESS},
      {"file identifier instead of size", identifierFirst, EK_SCARD_E_CARD_UNSUPPORTED},
      {"not an FCP template", notATemplate, EK_SCARD_E_CARD_UNSUPPORTED},
      {"fifteen bytes", ByteVector(good.begin(), good.end() - 1), EK_SCARD_E_CARD_UNSUPPORTED},
  };
  for (const FcpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reloading comes first, so the old library gives back its contexts and handles before the
    // fake is reset.
    reloadLibrary();
    fakepcsc::reset();
    cardsim::CardImage image = fullSample();
    image.withFile(0xE001, {1, 2, 3, 4, 5});
    image.files[0xE001].fcp = c.fcp;
    addReaderWithCard(kReader, image);
    startAndSelect();
    RawRegistration record;
    EXPECT_EQ(api.sdReadRegistration(&record, 1), c.status);
    if (c.status == EK_ERROR_SUCCESS) {
      EXPECT_EQ(record.eFileLength, 5);
    }
  }
}

TEST_F(CardProtocol, FileOfSizeZeroIsReadWithoutReadBinary) {
  cardsim::CardImage image = fullSample();
  image.withFile(0xE001, {});
  addReaderWithCard(kReader, image);
  startAndSelect();
  RawRegistration record;
  ASSERT_EQ(api.sdReadRegistration(&record, 1), EK_ERROR_SUCCESS);
  EXPECT_EQ(record.eFileLength, 0);
  const std::vector<ByteVector> sent = fakepcsc::commands(kReader);
  // The bytes searched for end in Le, so this match relies on the full sample being a T=1 card.
  auto selectE001 = std::find(sent.begin(), sent.end(), ByteVector{0x00, 0xA4, 0x02, 0x04, 0x02, 0xE0, 0x01, 0x00});
  ASSERT_NE(selectE001, sent.end());
  ASSERT_NE(selectE001 + 1, sent.end());
  // The second byte is the instruction: A4 selects the next file, while B1 would be a READ BINARY.
  EXPECT_EQ((*(selectE001 + 1))[1], 0xA4) << "a READ BINARY followed the SELECT of an empty file";
}

TEST_F(CardProtocol, ReadBinaryAnswerFormsAndAnEmptyChunkEndingTheRead) {
  struct AnswerCase {
    const char* name;
    ByteVector answer;
    int32_t status;
    ByteVector delivered;
  };
  const AnswerCase cases[] = {
      {"short length form", {0x53, 0x03, 0xAA, 0xBB, 0xCC, 0x90, 0x00}, EK_ERROR_SUCCESS, {0xAA, 0xBB, 0xCC}},
      {"81 length form", {0x53, 0x81, 0x03, 0xAA, 0xBB, 0xCC, 0x90, 0x00}, EK_ERROR_SUCCESS, {0xAA, 0xBB, 0xCC}},
      {"53 00 ends the read early", {0x53, 0x00, 0x90, 0x00}, EK_ERROR_SUCCESS, {}},
      {"length says more than came", {0x53, 0x04, 0xAA, 0xBB, 0xCC, 0x90, 0x00}, EK_SCARD_E_INVALID_VALUE, {}},
      {"wrong tag", {0x54, 0x03, 0xAA, 0xBB, 0xCC, 0x90, 0x00}, EK_SCARD_E_INVALID_VALUE, {}},
      {"error status word", {0x69, 0x82}, EK_SCARD_E_CARD_UNSUPPORTED, {}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    reloadLibrary();
    fakepcsc::reset();
    cardsim::CardImage image = fullSample();
    // The real content is 11 11 11, so AA BB CC in the record can only come from the scripted
    // answer, and three bytes complete the file in one read.
    image.withFile(0xE001, ByteVector(3, 0x11));
    auto card = addReaderWithCard(kReader, image);
    startAndSelect();
    // Find the READ BINARY of E001 in a clean run, then answer it with the case's bytes.
    RawRegistration record;
    ASSERT_EQ(api.sdReadRegistration(&record, 1), EK_ERROR_SUCCESS);
    const std::vector<ByteVector>& log = card->commandLog();
    auto selectE001 = std::find(log.begin(), log.end(), ByteVector{0x00, 0xA4, 0x02, 0x04, 0x02, 0xE0, 0x01, 0x00});
    ASSERT_NE(selectE001, log.end());
    // With the SELECT at index 6, it is command 7 and the read after it command 8, hence 6 + 2.
    const int32_t readE001 = static_cast<int32_t>(selectE001 - log.begin()) + 2;  // counted from 1
    // Setting a script starts the count again at 1, and the second read repeats the command
    // sequence of the first, so the position found still fits.
    card->setScript(cardsim::FaultScript().response(readE001, c.answer));
    EXPECT_EQ(api.sdReadRegistration(&record, 1), c.status);
    if (c.status == EK_ERROR_SUCCESS) {
      EXPECT_EQ(area(record.eFile, record.eFileLength), c.delivered);
    }
  }
}

}  // namespace

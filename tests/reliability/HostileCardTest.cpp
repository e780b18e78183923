// SPDX-License-Identifier: Apache-2.0
// Cards that answer in ways no registration card should: chains of 61xx and 6Cxx without end,
// answers of 64 KiB and more, file sizes of 0 and 65535, chunks of one byte, data objects whose
// lengths run past the file or come near 2^32. Every call must end after a bounded number of
// exchanges with the status the design gives, and nothing may be written outside the caller's
// structures (guard bytes around them; ASan watches the library's own buffers).

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Guarded.h"
#include "LibraryCase.h"
#include "cardsim/RegistrationCodec.h"
#include "cardsim/Tlv.h"

namespace {

using cardsim::ByteVector;

// More than any chain of GET RESPONSE the library may follow for one command, and far fewer than
// a card without end would get from a library without a bound.
constexpr int32_t kMostExchangesPerCall = 1200;

// P1 = 04 selects by application identifier and P1 = 02 a file below the application, so these two
// tests never both match. The size check comes first because it guards the indexing.
bool isSelectApplication(const ByteVector& c) { return c.size() > 4 && c[1] == 0xA4 && c[2] == 0x04; }
bool isSelectFile(const ByteVector& c) { return c.size() > 4 && c[1] == 0xA4 && c[2] == 0x02; }
// INS B1 is the form of READ BINARY that carries its offset in the command data rather than in P1
// and P2; the offset bytes stand at indexes 7 and 8.
bool isReadBinary(const ByteVector& c) { return c.size() > 4 && c[1] == 0xB1; }
// Exactly five bytes, header and Le. A rule may therefore read c[4] as the length the library asks
// for.
bool isGetResponse(const ByteVector& c) { return c.size() == 5 && c[1] == 0xC0; }

// Appends the status word high byte first, so 0x6110 becomes 61 10. Empty data gives a bare
// two-byte answer.
ByteVector withStatus(ByteVector data, uint16_t statusWord) {
  data.push_back(static_cast<uint8_t>(statusWord >> 8));
  data.push_back(static_cast<uint8_t>(statusWord));
  return data;
}

// The virtual card of an image whose every answer passes through a rule that may replace it.
class HostileCard : public cardsim::SimulatedCard {
 public:
  using Rule = std::function<ByteVector(const ByteVector& command, ByteVector answer)>;
  HostileCard(const cardsim::CardImage& image, Rule rule) : card_(image), rule_(std::move(rule)) {}

  ByteVector atr() const override { return card_.atr(); }
  cardsim::Protocol preferredProtocol() const override { return card_.preferredProtocol(); }
  void reset() override { card_.reset(); }
  // The virtual card executes the command before the rule sees it, so its own state moves on even
  // when the rule throws the genuine answer away.
  ByteVector transmit(const ByteVector& command, cardsim::Protocol protocol) override {
    // Counts every command that reaches the card, GET RESPONSE and repeated commands included.
    // This is what the bounds on exchanges are checked against.
    ++commands_;
    return rule_(command, card_.transmit(command, protocol));
  }
  // The card stays present however long a chain runs, so a call cannot end merely because the card
  // has gone.
  bool removed() const override { return false; }
  int32_t commands() const { return commands_; }

 private:
  cardsim::VirtualCard card_;
  Rule rule_;
  // reset() leaves this count alone. It runs over the card's whole life, and a test of a second
  // call has to subtract the value from before it.
  int32_t commands_ = 0;
};

// Swaps the card a LibraryCase has put into the reader for a hostile one. Call it after the
// LibraryCase exists, since removing a card needs one in the reader, and before startAndSelect, so
// that the library meets only the hostile card. The returned pointer gives access to the command
// count.
std::shared_ptr<HostileCard> serveHostile(const cardsim::CardImage& image, HostileCard::Rule rule) {
  auto card = std::make_shared<HostileCard>(image, std::move(rule));
  EXPECT_TRUE(fakepcsc::removeCard(kReader));
  EXPECT_TRUE(fakepcsc::insertCard(kReader, card));
  return card;
}

int32_t countOf(const std::vector<ByteVector>& commands, bool (*is)(const ByteVector&)) {
  int32_t count = 0;
  for (const ByteVector& command : commands) count += is(command) ? 1 : 0;
  return count;
}

// One read-out stands for the whole cache here: the document status is EK_ERROR_INVALID_ACCESS as
// long as no card has been processed successfully.
void expectNothingCached(const Exports& api) {
  EXPECT_EQ(readOuts(api).documentStatus, EK_ERROR_INVALID_ACCESS);
}

// ---- Chains without end ----

struct ChainCase {
  const char* name;
  // Gets each command with the card's genuine answer and returns what the library receives;
  // returning `a` leaves the exchange as it was.
  HostileCard::Rule rule;
};

// 61xx tells the reader that xx more bytes wait for GET RESPONSE, 6Cxx that the command should be
// repeated with Le = xx. Each rule keeps one or both going forever, so only a limit inside the
// library can end the call.
TEST(HostileCards, ChainsWithoutEndStopAndMakeTheCardUnsupported) {
  const ChainCase cases[] = {
      {"61 10 with 16 bytes after every GET RESPONSE",
       [](const ByteVector& c, ByteVector a) {
         if (isSelectFile(c)) return withStatus({}, 0x6110);
         // Every answer brings 16 bytes and promises 16 more, so the collected data grows slowly:
         // 1200 rounds would give only 19200 bytes. A limit on size alone would let this chain run
         // past kMostExchangesPerCall.
         if (isGetResponse(c)) return withStatus(ByteVector(16, 0x62), 0x6110);
         return a;
       }},
      {"61 00 with 256 bytes after every GET RESPONSE",
       [](const ByteVector& c, ByteVector a) {
         // 61 00 announces 256 bytes or more. At 256 bytes a round, 256 rounds already carry 65536
         // bytes, so this chain presses on the buffer as well as on the number of exchanges.
         if (isSelectFile(c)) return withStatus({}, 0x6100);
         if (isGetResponse(c)) return withStatus(ByteVector(256, 0x62), 0x6100);
         return a;
       }},
      {"6C 10 to every GET RESPONSE",
       [](const ByteVector& c, ByteVector a) {
         if (isSelectFile(c)) return withStatus({}, 0x6110);
         // No data ever arrives here, so a limit on the collected bytes would never be reached;
         // the repeats themselves must be counted.
         if (isGetResponse(c)) return withStatus({}, 0x6C10);
         return a;
       }},
      {"61xx and 6Cxx in turn",
       [](const ByteVector& c, ByteVector a) {
         if (isSelectFile(c)) return withStatus({}, 0x6110);
         // Traced: SELECT FILE gets 61 10, GET RESPONSE with Le 10 gets 6C 08, its repeat with Le
         // 08 gets 61 10, and so on. A counter that starts again whenever the other status word
         // appears would never stop this.
         if (isGetResponse(c)) return withStatus({}, c[4] == 0x10 ? 0x6C08 : 0x6110);
         return a;
       }},
      {"6C 10 to every SELECT FILE",
       [](const ByteVector& c, ByteVector a) { return isSelectFile(c) ? withStatus({}, 0x6C10) : a; }},
      {"61 10 to the application's SELECT and every GET RESPONSE",
       [](const ByteVector& c, ByteVector a) {
         // The chain starts at the first command of a card operation, before any file is selected,
         // so the application's SELECT needs the same bound as a file's.
         if (isSelectApplication(c) || isGetResponse(c)) return withStatus({}, 0x6110);
         return a;
       }},
  };
  for (const ChainCase& row : cases) {
    SCOPED_TRACE(row.name);
    LibraryCase session(sampleUnder(cardsim::kT1));
    auto card = serveHostile(sampleUnder(cardsim::kT1), row.rule);
    if (!session.startAndSelect()) continue;

    // An endless chain ends with the same status as a card that answers with an error status word.
    EXPECT_EQ(session.api.sdProcessNewCard(), EK_SCARD_E_CARD_UNSUPPORTED);
    EXPECT_LE(card->commands(), kMostExchangesPerCall) << "sdProcessNewCard";
    expectNothingCached(session.api);

    // The raw read-out is measured separately, so a long first call cannot hide in the count of
    // the second.
    const int32_t before = card->commands();
    Guarded<RawRegistration> record;
    EXPECT_EQ(session.api.sdReadRegistration(&record.value, 1), EK_SCARD_E_CARD_UNSUPPORTED);
    EXPECT_LE(card->commands() - before, kMostExchangesPerCall) << "sdReadRegistration";
    EXPECT_TRUE(record.guardsIntact());
    // The library gives up before it holds a whole file, so every byte of the record must still be
    // the preset A5.
    EXPECT_TRUE(record.preset(&record.value, sizeof record.value)) << "the record was written";
  }
}

// ---- Answers of 64 KiB and more ----

constexpr size_t kBlock = 65536;

// The card's own answer with filler between its data and its status word, to `total` bytes.
ByteVector paddedTo(ByteVector answer, size_t total) {
  // The status word is taken off the end, to be put back after the filler. The answer must
  // therefore have at least two bytes.
  const uint16_t statusWord = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
  answer.resize(answer.size() - 2);
  // Grows the data to leave room for the status word. With 16 data bytes and a total of 65536,
  // 65518 filler bytes follow them. A total below the answer's own size would cut data instead.
  answer.resize(total - 2, 0xEE);
  return withStatus(std::move(answer), statusWord);
}

ByteVector readBinaryAnswerOf(size_t total) {
  // The length leaves out the four header bytes and the two status bytes: for a total of 65536 it
  // is 65530, sent as 53 82 FF FA. The object is thus well formed, and only its size is unusual.
  ByteVector answer = {0x53, 0x82, static_cast<uint8_t>((total - 6) >> 8),
                       static_cast<uint8_t>(total - 6)};
  answer.resize(total - 2, 0x41);
  return withStatus(std::move(answer), 0x9000);
}

struct LargeAnswerCase {
  const char* name;
  HostileCard::Rule rule;
  int32_t status;
};

// 65536 bytes just fill the receive buffer and reach the library; one byte more is refused before
// the library sees any of it. The cases lie on both sides of that limit.
TEST(HostileCards, AnswersOfSixtyFourKibibytesAndMore) {
  const CleanRead clean = cleanRead(sampleUnder(cardsim::kT1));
  const LargeAnswerCase cases[] = {
      // The FCP is taken from the start of the answer; the rest does not fit the FCP buffer.
      {"every SELECT FILE answered with 64 KiB",
       [](const ByteVector& c, ByteVector a) { return isSelectFile(c) ? paddedTo(a, kBlock) : a; },
       EK_ERROR_SUCCESS},
      {"a READ BINARY answered with 64 KiB",
       [](const ByteVector& c, ByteVector a) { return isReadBinary(c) ? readBinaryAnswerOf(kBlock) : a; },
       EK_SCARD_E_INVALID_VALUE},
      // The resource manager refuses an answer larger than the receive buffer.
      {"a SELECT FILE answered with one byte more than 64 KiB",
       [](const ByteVector& c, ByteVector a) { return isSelectFile(c) ? paddedTo(a, kBlock + 1) : a; },
       EK_SCARD_E_INSUFFICIENT_BUFFER},
      {"the application's SELECT answered with one byte more than 64 KiB",
       [](const ByteVector& c, ByteVector a) {
         return isSelectApplication(c) ? paddedTo(a, kBlock + 1) : a;
       },
       EK_SCARD_E_INSUFFICIENT_BUFFER},
  };
  for (const LargeAnswerCase& row : cases) {
    SCOPED_TRACE(row.name);
    LibraryCase session(sampleUnder(cardsim::kT1));
    serveHostile(sampleUnder(cardsim::kT1), row.rule);
    if (!session.startAndSelect()) continue;
    // Both sides go through hexCode so that a failure prints status codes in their usual
    // hexadecimal form.
    EXPECT_EQ(hexCode(static_cast<uint32_t>(session.api.sdProcessNewCard())),
              hexCode(static_cast<uint32_t>(row.status)));
    if (row.status == EK_ERROR_SUCCESS) {
      // Success is not enough: the filler after the FCP must not have changed a single field of
      // the read-outs.
      EXPECT_TRUE(readOuts(session.api) == clean.readOuts);
    } else {
      expectNothingCached(session.api);
    }
  }
}

// A driver that reports more bytes than the receive buffer holds: the answer did not arrive.
TEST(HostileCards, ReportedLengthsBeyondTheBufferAreFailedTransmissions) {
  struct Lie {
    const char* name;
    int32_t exchange;  // under T=1: 1 the application's SELECT, 2 SELECT FILE D001, 3 READ BINARY
    // Only the claimed length is false; the bytes that really arrive are 90 00. Believing the
    // claim would mean reading past the end of the buffer.
    int32_t reportedLength;
    int32_t status;
  };
  // 65537 is the smallest length that does not fit, and 0x7FFFFFFF the largest a signed 32-bit
  // length can hold, where adding anything to it would overflow.
  const Lie cases[] = {
      {"application's SELECT, one byte over", 1, 65537, static_cast<int32_t>(kCommError)},
      {"SELECT FILE, one byte over", 2, 65537, static_cast<int32_t>(kCommError)},
      {"READ BINARY, 2^31 - 1 bytes", 3, 0x7FFFFFFF, static_cast<int32_t>(kCommError)},
  };
  for (const Lie& row : cases) {
    SCOPED_TRACE(row.name);
    LibraryCase session(sampleUnder(cardsim::kT1));
    if (!session.startAndSelect()) continue;
    // Set after startAndSelect, which sends no commands to the card, so exchange 1 is the first
    // one of sdProcessNewCard.
    fakepcsc::forceTransmitResponse(row.exchange, {0x90, 0x00}, row.reportedLength);
    EXPECT_EQ(hexCode(static_cast<uint32_t>(session.api.sdProcessNewCard())),
              hexCode(static_cast<uint32_t>(row.status)));
    expectNothingCached(session.api);
  }
}

// ---- File sizes ----

// SELECT FILE answer data announcing `size` bytes, in the 16-byte form the library requires.
ByteVector fcpAnnouncing(uint16_t fileId, uint32_t size) {
  // 0E counts the 14 bytes that follow: size (4), descriptor (3), file identifier (4) and life
  // cycle status (3). Only the low 16 bits of `size` go out, so 65535 is the largest size that can
  // be announced.
  return {0x62, 0x0E, 0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
          0x82, 0x01, 0x01, 0x83, 0x02, static_cast<uint8_t>(fileId >> 8),
          static_cast<uint8_t>(fileId), 0x8A, 0x01, 0x05};
}

// A negative length gives an empty vector instead of a wild read. That covers a length field
// nobody wrote: its preset bytes A5 A5 A5 A5 are negative as an int32_t.
ByteVector area(const uint8_t* bytes, int32_t length) {
  return length < 0 ? ByteVector() : ByteVector(bytes, bytes + length);
}

TEST(HostileCards, RegistrationFileOfSizeZeroIsBadFormatWithoutReading) {
  cardsim::CardImage image = sampleUnder(cardsim::kT1);
  // Only the FCP changes and the content stays, so the file does have bytes to read. The absence
  // of any READ BINARY shows that the library went by the announced size.
  image.files.at(0xD001).fcp = fcpAnnouncing(0xD001, 0);
  LibraryCase session(image);
  if (!session.startAndSelect()) return;
  EXPECT_EQ(session.api.sdProcessNewCard(), EK_ERROR_BAD_FORMAT);
  EXPECT_EQ(countOf(session.card->commandLog(), isReadBinary), 0);
  expectNothingCached(session.api);
}

struct FileSizeCase {
  const char* name;
  size_t eFileSize;              // the E001 content
  std::optional<uint32_t> announced;  // the size its FCP announces; unset: the true size
  int32_t status;
  int32_t eFileLength;           // -1: the area and its length stay untouched
};

// In sdReadRegistration an empty E-file is a valid result of length 0, unlike an empty
// registration file in sdProcessNewCard, which is a format error.
TEST(HostileCards, FileSizesZeroAndMaximumInARawReadOut) {
  const FileSizeCase cases[] = {
      {"FCP size 0", 300, 0u, EK_ERROR_SUCCESS, 0},
      {"65535 bytes", 65535, std::nullopt, EK_SCARD_E_INSUFFICIENT_BUFFER, -1},
      // The card's empty chunk at the file's end stops the reading.
      {"FCP size 65535 over 100 bytes", 100, 65535u, EK_ERROR_SUCCESS, 100},
  };
  for (const FileSizeCase& row : cases) {
    SCOPED_TRACE(row.name);
    cardsim::CardImage image = sampleUnder(cardsim::kT1);
    ByteVector content(row.eFileSize);
    // Since 7 and 256 share no factor, the pattern repeats only after 256 bytes, so lost, doubled
    // or shifted bytes show up in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    image.withFile(0xE001, content);
    // Tests whether a size is set, not its value, so the announced size 0 of the first row does
    // replace the FCP.
    if (row.announced) image.files.at(0xE001).fcp = fcpAnnouncing(0xE001, *row.announced);
    LibraryCase session(image);
    if (!session.startAndSelect()) continue;
    Guarded<RawRegistration> record;
    EXPECT_EQ(hexCode(static_cast<uint32_t>(session.api.sdReadRegistration(&record.value, 1))),
              hexCode(static_cast<uint32_t>(row.status)));
    EXPECT_TRUE(record.guardsIntact());
    // The record is filled file by file. A failure at the E-file leaves the D-file already
    // delivered, while the E area and its length remain preset.
    EXPECT_GT(record.value.dFileLength, 0) << "the D-file comes first";
    if (row.eFileLength < 0) {
      EXPECT_TRUE(record.preset(&record.value.eFileLength, sizeof record.value.eFileLength));
      EXPECT_TRUE(record.preset(record.value.eFile, sizeof record.value.eFile));
    } else {
      // ASSERT, because the length is used below as an offset into the content and into the area;
      // a wrong one would run outside them.
      ASSERT_EQ(record.value.eFileLength, row.eFileLength);
      EXPECT_EQ(area(record.value.eFile, row.eFileLength),
                ByteVector(content.begin(), content.begin() + row.eFileLength));
      // Everything behind the delivered bytes must still be preset. For the file of length 0 that
      // is the entire area.
      EXPECT_TRUE(record.preset(record.value.eFile + row.eFileLength,
                                sizeof record.value.eFile - static_cast<size_t>(row.eFileLength)));
    }
  }
}

// Offsets up to 65534 go out high byte first, and the whole file arrives.
TEST(HostileCards, FileOfMaximumSizeIsReadToItsLastByte) {
  cardsim::CardImage image = sampleUnder(cardsim::kT1);
  // Leaves four bytes for the object's header: 65531 value bytes are encoded as 30 82 FF FB, which
  // makes 65535 in all. The ASSERT on the file size confirms it.
  ByteVector value(65535 - 4);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i % 251);
  ByteVector file;
  cardsim::tlv::appendObject(file, 0x30, value);
  ASSERT_EQ(file.size(), 65535u);
  image.withFile(0xC001, file);
  LibraryCase session(image);
  if (!session.startAndSelect()) return;
  Guarded<RawRegistration> record;
  // The value is far too large for the record's area, but that is decided only after reading, so
  // the offsets in the command log still show whether the whole file was fetched.
  EXPECT_EQ(session.api.sdReadRegistration(&record.value, 1), EK_SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(record.guardsIntact());
  EXPECT_TRUE(record.preset(&record.value.cFileLength, sizeof record.value.cFileLength));
  EXPECT_TRUE(record.preset(record.value.cFile, sizeof record.value.cFile));
  // The log holds the reads of all files, so the highest offset is kept; bytes 7 and 8 form it,
  // high byte first.
  size_t highest = 0;
  for (const ByteVector& command : session.card->commandLog())
    if (isReadBinary(command)) highest = std::max<size_t>(highest, size_t{command[7]} << 8 | command[8]);
  // An offset above 65279 lies within the last 255 bytes of the file.
  EXPECT_GT(highest, 65535u - 256) << "the last chunk was not asked for";
}

// ---- Chunks of one byte ----

TEST(HostileCards, ChunksOfOneByteReadAsAWholeFile) {
  for (cardsim::Protocol protocol : {cardsim::kT1, cardsim::kT0}) {
    SCOPED_TRACE(protocol == cardsim::kT0 ? "T=0" : "T=1");
    // The reference comes from the same sample with its usual chunk size, read under the same
    // protocol, so the chunk size is the only difference.
    const CleanRead clean = cleanRead(sampleUnder(protocol));
    cardsim::CardImage image = sampleUnder(protocol);
    image.chunkSize = 1;
    LibraryCase session(image);
    if (!session.startAndSelect()) continue;
    expectFullReadAsClean(session.api, clean, "in chunks of one byte");
    // Proves that the small chunks were really in force; a card that still gave full chunks would
    // pass the comparison without testing anything.
    EXPECT_GT(countOf(session.card->commandLog(), isReadBinary), 1000);
  }
}

// ---- Lengths past the file and near 2^32 ----

ByteVector registrationHeader() {
  // The valid first object of a registration file: the application identifier in a 4F object,
  // wrapped in 78. Rows put a broken 71 object behind it, so the first object cannot be the cause
  // of the failure.
  ByteVector aid, header;
  cardsim::tlv::appendObject(aid, 0x4F, cardsim::registrationAid());
  cardsim::tlv::appendObject(header, 0x78, aid);
  return header;
}

// Takes the left side by value, so the header shared by the rows is extended only in a copy.
ByteVector operator+(ByteVector a, const ByteVector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct LengthCase {
  const char* name;
  ByteVector d001;
  // The two calls may differ: processing also parses what is inside the 71 template, while the raw
  // read-out looks only at the two outer objects.
  int32_t processStatus;
  int32_t rawStatus;
};

// Bytes after a length field that claims more: the file ends long before.
const ByteVector kTail = {0xAA, 0xBB, 0xCC, 0xDD};

TEST(HostileCards, RegistrationFileLengthsPastTheFileOrNearTwoToThe32) {
  const ByteVector h = registrationHeader();
  // The lengths sit where 32-bit arithmetic goes wrong: adding FF FF FF FF to a position steps one
  // back, and 80 00 00 00 is negative when signed. Others miss by one: 71 05 claims five bytes
  // where kTail has four. The inner cases have correct outer lengths, 0A being six bytes of
  // element header plus the four of kTail, so only the parser can object.
  const LengthCase cases[] = {
      {"second object runs past the file", h + ByteVector{0x71, 0x05} + kTail, 11, 11},
      {"83 FF FF FF", h + ByteVector{0x71, 0x83, 0xFF, 0xFF, 0xFF} + kTail, 11, 11},
      {"84 FF FF FF FF", h + ByteVector{0x71, 0x84, 0xFF, 0xFF, 0xFF, 0xFF} + kTail, 11, 11},
      {"84 FF FF FF FB (minus 5 as a signed count)",
       h + ByteVector{0x71, 0x84, 0xFF, 0xFF, 0xFF, 0xFB} + kTail, 11, 11},
      {"84 80 00 00 00", h + ByteVector{0x71, 0x84, 0x80, 0x00, 0x00, 0x00} + kTail, 11, 11},
      {"84 7F FF FF FF", h + ByteVector{0x71, 0x84, 0x7F, 0xFF, 0xFF, 0xFF} + kTail, 11, 11},
      {"84 form one past the end", h + ByteVector{0x71, 0x84, 0x00, 0x00, 0x00, 0x05} + kTail, 11, 11},
      {"length form 85", h + ByteVector{0x71, 0x85, 0x00, 0x00, 0x00, 0x00, 0x04} + kTail, 11, 11},
      {"first object 84 FF FF FF FF", ByteVector{0x78, 0x84, 0xFF, 0xFF, 0xFF, 0xFF} + kTail, 11, 11},
      // Inside the data template only the parser looks; the raw read-out delivers it as stored.
      {"element with 84 FF FF FF FF inside the data template",
       h + ByteVector{0x71, 0x0A, 0x81, 0x84, 0xFF, 0xFF, 0xFF, 0xFF} + kTail, 13, 0},
      {"element running past its template",
       h + ByteVector{0x71, 0x06, 0x81, 0x05} + kTail, 13, 0},
      {"template with 84 80 00 00 00 inside the data template",
       h + ByteVector{0x71, 0x0A, 0xA1, 0x84, 0x80, 0x00, 0x00, 0x00} + kTail, 13, 0},
  };
  for (const LengthCase& row : cases) {
    SCOPED_TRACE(row.name);
    cardsim::CardImage image = sampleUnder(cardsim::kT1);
    image.withFile(0xD001, row.d001);
    LibraryCase session(image);
    if (!session.startAndSelect()) continue;
    EXPECT_EQ(session.api.sdProcessNewCard(), row.processStatus) << "sdProcessNewCard";
    expectNothingCached(session.api);
    Guarded<RawRegistration> record;
    // Runs in the same session after the failed processing, and so also shows that the raw
    // read-out does not depend on a processed card.
    EXPECT_EQ(session.api.sdReadRegistration(&record.value, 1), row.rawStatus) << "sdReadRegistration";
    EXPECT_TRUE(record.guardsIntact());
    if (row.rawStatus == EK_ERROR_SUCCESS) {
      EXPECT_EQ(area(record.value.dFile, record.value.dFileLength), row.d001);
    } else {
      // The D-file is the first to be delivered, so a failure in it must leave the entire record
      // untouched.
      EXPECT_TRUE(record.preset(&record.value, sizeof record.value)) << "the record was written";
    }
  }
}

struct CertificateCase {
  const char* name;
  ByteVector c001;
  int32_t status;
};

// The C-file is the last one read. Whatever its length field claims, the E-file must already be in
// the record and the C area must stay as it was.
TEST(HostileCards, CertificateFileLengthsPastTheFileOrNearTwoToThe32) {
  // 82 01 00 claims 256 value bytes, and resize supplies 255 of them.
  ByteVector oneShort = {0x30, 0x82, 0x01, 0x00};
  oneShort.resize(4 + 255, 0x42);
  // 00 00 10 01 is 4097, and that many bytes do follow. The object is whole, so it is refused for
  // its size and not for its format.
  ByteVector tooLarge = {0x30, 0x84, 0x00, 0x00, 0x10, 0x01};
  tooLarge.resize(6 + 4097, 0x43);
  const CertificateCase cases[] = {
      {"84 FF FF FF FF", ByteVector{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF} + kTail, EK_ERROR_BAD_FORMAT},
      {"84 80 00 00 00", ByteVector{0x30, 0x84, 0x80, 0x00, 0x00, 0x00} + kTail, EK_ERROR_BAD_FORMAT},
      {"83 FF FF FF", ByteVector{0x30, 0x83, 0xFF, 0xFF, 0xFF} + kTail, EK_ERROR_BAD_FORMAT},
      {"one byte short of its length", oneShort, EK_ERROR_BAD_FORMAT},
      {"a tag and nothing else", ByteVector{0x30}, EK_ERROR_BAD_FORMAT},
      {"4097 value bytes in the 84 form", tooLarge, EK_SCARD_E_INSUFFICIENT_BUFFER},
  };
  for (const CertificateCase& row : cases) {
    SCOPED_TRACE(row.name);
    cardsim::CardImage image = sampleUnder(cardsim::kT1);
    image.withFile(0xC001, row.c001);
    LibraryCase session(image);
    if (!session.startAndSelect()) continue;
    Guarded<RawRegistration> record;
    EXPECT_EQ(session.api.sdReadRegistration(&record.value, 1), row.status);
    EXPECT_TRUE(record.guardsIntact());
    EXPECT_GT(record.value.eFileLength, 0) << "the E-file comes before the C-file";
    EXPECT_TRUE(record.preset(&record.value.cFileLength, sizeof record.value.cFileLength));
    EXPECT_TRUE(record.preset(record.value.cFile, sizeof record.value.cFile));
  }
}

// ---- Values larger than their areas ----

TEST(HostileCards, OversizedValuesAreCutToTheirAreas) {
  cardsim::CardImage image = sampleUnder(cardsim::kT1);
  // The sample is decoded, changed and encoded again, so every length in the new file is correct
  // and only the size of four values is out of the ordinary.
  cardsim::DecodedRegistration d001 =
      cardsim::decodeRegistrationFile(0xD001, image.files.at(0xD001).content);
  // Each field gets its own letter, so bytes spilling from one area into another could be
  // recognised.
  d001.fields["make"] = ByteVector(3000, 'M');
  d001.fields["holderAddress"] = ByteVector(5000, 'A');
  d001.fields["registrationNumber"] = ByteVector(300, 'R');
  d001.fields["element9F38"] = ByteVector(1000, '9');
  image.withFile(0xD001, cardsim::encodeRegistrationFile(0xD001, {d001.fields, 0}, image.aid));
  LibraryCase session(image);
  if (!session.startAndSelect()) return;
  // ASSERT, because the read-outs below deliver only what this call has cached.
  ASSERT_EQ(session.api.sdProcessNewCard(), EK_ERROR_SUCCESS);

  Guarded<VehicleData> vehicle;
  Guarded<PersonalData> personal;
  Guarded<DocumentData> document;
  ASSERT_EQ(session.api.sdReadVehicleData(&vehicle.value), EK_ERROR_SUCCESS);
  ASSERT_EQ(session.api.sdReadPersonalData(&personal.value), EK_ERROR_SUCCESS);
  ASSERT_EQ(session.api.sdReadDocumentData(&document.value), EK_ERROR_SUCCESS);
  EXPECT_TRUE(vehicle.guardsIntact() && personal.guardsIntact() && document.guardsIntact());
  // The length field must report the cut size, 100, and not the 3000 bytes on the card; otherwise
  // a caller would read beyond the area.
  EXPECT_EQ(area(vehicle.value.make, vehicle.value.makeLength), ByteVector(100, 'M'));
  EXPECT_EQ(area(vehicle.value.registrationNumber, vehicle.value.registrationNumberLength),
            ByteVector(20, 'R'));
  EXPECT_EQ(area(personal.value.holderAddress, personal.value.holderAddressLength),
            ByteVector(200, 'A'));
  EXPECT_EQ(area(document.value.element9F38, document.value.element9F38Length), ByteVector(32, '9'));
  // The neighbours of the cut areas keep their own values.
  EXPECT_EQ(vehicle.value.vehicleTypeLength,
            static_cast<int32_t>(d001.fields.at("vehicleType").size()));

  // Cutting applies to single values only. The raw file, more than 9300 bytes with these four
  // fields, is refused whole, since a cut file would no longer match its own lengths.
  Guarded<RawRegistration> record;
  EXPECT_EQ(session.api.sdReadRegistration(&record.value, 1), EK_SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(record.guardsIntact());
  EXPECT_TRUE(record.preset(&record.value, sizeof record.value)) << "the record was written";
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Writes the seed inputs of every harness into CORPUS/<harness>/seed-*, made from the sample card
// images and from the cases the card protocol is known for. Other files there (crash-* inputs
// kept for replay) are left alone.
//
//   ek_fuzz_seeds CORPUS SAMPLES [PKI]
//
// PKI is a test PKI made by tests/verify/make-test-pki.sh and fuzz/make-fuzz-pki.sh; without it
// the seeds of the verify and verdict harnesses stay as they are.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ReferenceTlv.h"
#include "SessionScript.h"
#include "Signing.h"
#include "VerdictInput.h"
#include "VerifiedReadInput.h"
#include "VerifyInput.h"
#include "cardsim/CardImage.h"
#include "cardsim/Hex.h"
#include "cardsim/RegistrationCodec.h"
#include "cardsim/VirtualCard.h"
#include "reader/APDU.h"

namespace {

using fuzz::ByteVector;
namespace fs = std::filesystem;

// Root of the harness folders. main sets it before it calls a writer, since removeSeeds and write
// read it from here and take no root as a parameter.
fs::path corpus;

ByteVector hex(const std::string& text) { return cardsim::parseHex(text); }
ByteVector text(const std::string& value) { return ByteVector(value.begin(), value.end()); }

// The left operand is taken by value and extended, so a chain of + on temporaries keeps growing
// one buffer, and a named operand such as header or pkcs1 stays unchanged for its next use.
ByteVector operator+(ByteVector left, const ByteVector& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// The length comes from the finished value, so nested objects are built from the inside out:
// object(78, object(4F, A0 00 00 00)) first makes 4F 04 A0 00 00 00, then puts 78 06 in front. The
// tag may have several bytes, as 9F 1F has.
ByteVector object(const ByteVector& tag, const ByteVector& value) {
  ByteVector out = tag;
  fuzz::reference::appendMinimalLength(out, static_cast<uint32_t>(value.size()));
  return out + value;
}

// File names keep to letters, digits and '-', so that every checkout can hold them.
std::string fileName(const std::string& name) {
  std::string safe = "seed-";
  // "3-2012-01-31 10:20:30" becomes seed-3-2012-01-31_10_20_30. Names that differ only in replaced
  // characters would end in one file, the later write winning. The cast is needed because isalnum
  // is undefined for negative char values.
  for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return safe;
}

// The seeds of a harness, before they are written anew; its other inputs stay.
void removeSeeds(const std::string& harness) {
  // directory_iterator throws on a folder that does not exist, so the folder is made first. The
  // writers that call this need the PKI, and main runs them only when it has one; that is how a
  // run without it keeps their seeds.
  fs::create_directories(corpus / harness);
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus / harness)) {
    // rfind with position 0 tests for a prefix. It has to stay the prefix that fileName puts in
    // front, or old seeds would survive and crash-* inputs could be lost.
    if (entry.path().filename().string().rfind("seed-", 0) == 0) fs::remove(entry.path());
  }
}

void write(const std::string& harness, const std::string& name, const ByteVector& input) {
  const fs::path folder = corpus / harness;
  fs::create_directories(folder);
  std::ofstream out(folder / fileName(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  // One test serves for a failed open too, since writing to a stream that did not open also fails.
  // The exception reaches main and ends the run with exit code 1.
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// A card image with the name its seeds carry. The session writers take the first of the list as
// the full card, so the order in main matters.
struct Sample {
  std::string name;
  cardsim::CardImage image;
};

// ---- registration file parsers -----------------------------------------------------------------

void writeParserSeeds(const std::vector<Sample>& samples) {
  const std::pair<uint16_t, const char*> files[] = {
      {0xD001, "parse_d001"}, {0xD011, "parse_d011"}, {0xD021, "parse_d021"}, {0xD031, "parse_d031"}};
  for (const Sample& sample : samples) {
    for (const auto& [id, harness] : files) {
      const auto found = sample.image.files.find(id);
      // A sample need not hold all four registration files; for one it lacks there is no seed.
      if (found == sample.image.files.end()) continue;
      // What the card layer hands over: the first two data objects, without padding.
      const fuzz::reference::Delivery delivered = fuzz::reference::twoObjects(found->second.content);
      // A file that does not split into two data objects gives no seed here; broken files are the
      // matter of the file_objects seeds.
      if (delivered.ok) write(harness, sample.name, delivered.content);
    }
  }
  // 78 06 4F 04 A0 00 00 00, the first of the two data objects. The seeds below put their own
  // second object behind it.
  const ByteVector header = object(hex("78"), object(hex("4F"), hex("A0 00 00 00")));
  // Lengths inside the hex literals are counted by hand: the elements take 4 + 3 + 5 = 12 bytes,
  // hence 70 0C. A change to an element has to be carried into the length around it.
  write("parse_d031", "skipped-element", header + hex("70 0C 80 02 30 31 C8 01 00 C9 03 41 42 43"));
  write("parse_d021", "skipped-element", header + hex("73 0C 80 02 30 31 C8 01 00 C1 03 41 42 43"));
  write("parse_d001", "laden-mass", header + hex("71 0A A4 04 8B 02 33 35 8C 02 31 32"));
  // Three forms of date in one record: eight digits filled up with two zero bytes to a length of
  // 10, a short time with Z, and a time with separators.
  write("parse_d001", "dates",
        header + object(hex("71"), object(hex("82"), text("20090131") + hex("00 00")) +
                                       object(hex("8D"), text("1201311020Z")) +
                                       object(hex("8E"), text("2012-01-31 10:20:30"))));
  // Groups in groups: 83 and 85 take 5 + 3 bytes, so A2 has length 08; with the three bytes of 86
  // beside it A1 has 0D, and 71 around that has 0F.
  write("parse_d001", "holder",
        header + object(hex("71"), object(hex("A1"), object(hex("A2"), object(hex("83"), text("ABC")) +
                                                                          object(hex("85"), text("D"))) +
                                                         object(hex("86"), hex("01")))));
  // Elements a record does not know, at the top, in a group and in a counted group, and a date
  // text longer than any date.
  write("parse_d001", "unknown-element", header + hex("71 03 99 01 00"));
  write("parse_d001", "unknown-in-holder", header + hex("71 05 A1 03 99 01 00"));
  write("parse_d011", "unknown-element", header + hex("72 03 DE 01 00"));
  write("parse_d001", "long-date", header + object(hex("71"), object(hex("82"), text(std::string(40, '2')))));
  // Two elements with two-byte tags inside a counted group, then a nested group whose last text
  // ends in two zero bytes.
  write("parse_d011", "groups",
        header + object(hex("72"), object(hex("AD"), object(hex("9F 1F"), text("1")) +
                                                         object(hex("9F 22"), text("4"))) +
                                       object(hex("A1"), object(hex("A9"), object(hex("83"), text("ABC")) +
                                                                           object(hex("85"), hex("41 42 43 00 00"))))));
}

// ---- file reading and re-encoding ----------------------------------------------------------------

// choices: bit 0 T=0, bits 1-2 length form (0 minimal, 1 one byte, 2 always 81 xx), bit 3 own FCP.
ByteVector fileInput(uint8_t choices, uint8_t chunkSize, const ByteVector& file) {
  // The choices byte, then the chunk size, then the file up to the end of the input; no size is
  // stored for the file.
  return ByteVector{choices, chunkSize} + file;
}

// Sets bit 3 itself, so callers pass the other bits alone. The FCP's size goes into one byte and
// must not exceed 255: for the 16-byte FCPs below and choices 0 the input starts 08 00 10 62.
ByteVector ownFcpInput(uint8_t choices, const ByteVector& fcp, const ByteVector& file) {
  return ByteVector{static_cast<uint8_t>(choices | 0x8), 0, static_cast<uint8_t>(fcp.size())} + fcp +
         file;
}

void writeFileSeeds(const std::vector<Sample>& samples) {
  // Pairs a file with the way it is read. One row per file keeps the number of seeds small while
  // the table still covers both protocols and the three length forms.
  struct Transport {
    uint16_t file;
    uint8_t choices, chunkSize;
  };
  // Read the second column by bits: 0x3 is T=0 with one-byte lengths, 0x4 is the other protocol
  // with lengths always written 81 xx, and 0x2 is that protocol with one-byte lengths.
  const Transport transports[] = {
      {0xD001, 0x0, 0},   {0xD011, 0x1, 0},  {0xD021, 0x4, 100}, {0xD031, 0x3, 60},
      {0xE001, 0x0, 17},  {0xC001, 0x1, 0},  {0xC011, 0x2, 127},
  };
  for (const Sample& sample : samples) {
    for (const Transport& transport : transports) {
      const auto found = sample.image.files.find(transport.file);
      if (found == sample.image.files.end()) continue;
      char name[64];
      // Gives names such as full-D001. snprintf cuts at 63 characters, so a sample's name has to
      // stay short enough for the file number to remain in it.
      std::snprintf(name, sizeof name, "%s-%04X", sample.name.c_str(), transport.file);
      write("file_objects", name,
            fileInput(transport.choices, transport.chunkSize, found->second.content));
    }
  }
  // The second object spends two length bytes on a value of one byte, and two more bytes follow
  // behind both objects.
  write("file_objects", "shortest-lengths", fileInput(0, 0, hex("71 03 AA BB CC 72 82 00 01 DD 00 00")));
  // The sequence is over after CC, 4 + 3 = 7 bytes in; FF FF lies behind it.
  write("file_objects", "sequence", fileInput(1, 0, hex("30 82 00 03 AA BB CC FF FF")));
  write("file_objects", "not-a-sequence", fileInput(0, 0, hex("31 03 AA BB CC")));
  // The length says five bytes and two are there.
  write("file_objects", "value-past-end", fileInput(0, 0, hex("30 05 AA BB")));
  // Length fields of three and four bytes, a three-byte tag, and files that end inside a tag
  // or a length field.
  write("file_objects", "length-83", fileInput(0, 0, hex("30 83 00 00 03 AA BB CC 71 00")));
  write("file_objects", "length-84", fileInput(1, 0, hex("30 84 00 00 00 03 AA BB CC 71 00")));
  // 5F has its low five bits set, so the tag goes on; 81 has its top bit set, so it goes on again
  // to 01. The next 01 is the length of AA.
  write("file_objects", "three-byte-tag", fileInput(0, 0, hex("5F 81 01 01 AA 71 01 BB")));
  // More tag bytes would have to follow 5F, but the file is over.
  write("file_objects", "ends-in-tag", fileInput(0, 0, hex("5F")));
  // 82 promises two length bytes and one is left.
  write("file_objects", "ends-in-length", fileInput(0, 0, hex("30 82 00")));
  // The file number 83 stands before the size 80. The size 00 05 is right for the five bytes of 71
  // 03 AA BB CC.
  write("file_objects", "fcp-id-first",
        ownFcpInput(0, hex("62 0E 83 02 D0 01 80 02 00 05 82 01 01 8A 01 05"), hex("71 03 AA BB CC")));
  // The FCP claims 01 00, 256 bytes, for a file of five, so a read that trusts the size runs past
  // the end. Choices 1 adds T=0.
  write("file_objects", "fcp-size-too-large",
        ownFcpInput(1, hex("62 0E 80 02 01 00 82 01 01 83 02 D0 01 8A 01 05"), hex("71 03 AA BB CC")));
}

// ---- dates -------------------------------------------------------------------------------------

void writeTimeSeeds() {
  // Index of the mode in the harness's table: 0 is 99, 2 is 1, 3 is 2, 4 is 3, 5 is 4, 6 is 5.
  const std::pair<uint8_t, const char*> dates[] = {
      {0, "20120131"},          {0, "2012-01-31"},          {0, "2012-01-31 10:20:30"},
      {0, "1201311020Z"},       {0, "1201311020+0130"},     {0, "1201311020-0130"},
      {0, "120131102030Z"},     {0, "20120131102030Z"},     {0, "120131102030+0130"},
      {0, "20120131102030+0130"}, {0, "20121301"},          {0, "30000101"},
      {0, "3000-01-01"},        {2, "1201311020Z"},         {3, "20120131102030Z"},
      {4, "20120131"},          {5, "2012-01-31"},          {6, "2012-01-31 10:20:30"}, {0, "12345"},
  };
  // The number keeps names apart, as some dates stand in the table under two modes, for example
  // 1201311020Z under 0 and 2. Add new dates at the end, or the seeds behind them change their
  // names.
  int number = 0;
  for (const auto& [mode, date] : dates) {
    write("time_parse", std::to_string(++number) + "-" + date, ByteVector{mode} + text(date));
  }
}

// ---- the exchange --------------------------------------------------------------------------------

// kind: 0 send, 1 transceive, 2 receive; bit 2 without output buffer.
ByteVector command(uint8_t kind, const ByteVector& header, int32_t lc, int32_t length) {
  // Lc is stored four above its value: Lc 2 is written 00 06.
  const int32_t lcField = lc + 4;
  // The harness takes the two length bytes, adds bits 3-4 of kind and subtracts 1.
  const int32_t extra = std::max(0, length + 1 - 0xFFFF);
  // Length 256 is written 01 01 with no extra. For 65537 the sum 65538 is 3 too much for two
  // bytes, so FF FF is written and 3 goes into bits 3-4. As these two bits hold no more than 3,
  // 65537 is the largest length that fits.
  const int32_t lengthField = length + 1 - extra;
  return ByteVector{static_cast<uint8_t>(kind | extra << 3)} + header +
         ByteVector{static_cast<uint8_t>(lcField >> 8), static_cast<uint8_t>(lcField),
                    static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField)};
}

// A zero byte, the size in two bytes, then the unit: 90 00 becomes 00 00 02 90 00. A unit may have
// 65535 bytes at most.
ByteVector answer(const ByteVector& unit) {
  return ByteVector{0x00, static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())} +
         unit;
}

// The top bit marks the failure and the rest is its code, so code 1 is the single byte 81. No size
// and no unit follow.
ByteVector failedTransmission(uint8_t code) { return ByteVector{static_cast<uint8_t>(0x80 | code)}; }

// An answer whose reported size differs from the bytes it brings. The upper bits of the reported
// size share the first byte with the 0x40 mark: 0x10001 with 90 00 becomes 41 00 01 00 02 90 00.
// The reported size must stay below 0x400000, or it would set the bit of a failed transmission.
ByteVector lyingAnswer(uint32_t reported, const ByteVector& unit) {
  return ByteVector{static_cast<uint8_t>(0x40 | (reported >> 16)), static_cast<uint8_t>(reported >> 8),
                    static_cast<uint8_t>(reported), static_cast<uint8_t>(unit.size() >> 8),
                    static_cast<uint8_t>(unit.size())} +
         unit;
}

ByteVector filled(size_t count, uint8_t value) { return ByteVector(count, value); }

void writeApduSeeds() {
  // The first byte of an input, for T=0 and T=1. Behind it come the commands, each followed by the
  // answers meant for it, in the order the exchange asks for them.
  const ByteVector t0{0x01}, t1{0x02};
  const ByteVector selectFile = hex("00 A4 02 04");
  // 16 bytes long, which is where the 10 in the 61 10 and 6C 10 answers below comes from. Keep
  // them in step.
  const ByteVector fcp = hex("62 0E 80 02 01 00 82 01 01 83 02 D0 01 8A 01 05");
  write("apdu", "select-file-t1",
        t1 + command(1, selectFile, 2, 256) + answer(fcp + hex("90 00")));
  // 61 10 says that 16 bytes wait, so the second answer belongs to the GET RESPONSE that fetches
  // them.
  write("apdu", "get-response-t0",
        t0 + command(1, selectFile, 2, 256) + answer(hex("61 10")) + answer(fcp + hex("90 00")));
  // 61 00 stands for 256 waiting bytes. The next answer brings these and announces five more with
  // 61 05, and the last brings the five. The 4 in kind leaves out the output buffer.
  write("apdu", "get-response-chain",
        t0 + command(1 | 4, hex("0C B1 00 00"), 4, 256) + answer(hex("61 00")) +
            answer(filled(256, 0x5A) + hex("61 05")) + answer(filled(5, 0xA5) + hex("90 00")));
  // Here it is the GET RESPONSE that is told its length was wrong, so the data arrive with the
  // third answer.
  write("apdu", "get-response-wrong-length",
        t0 + command(1, selectFile, 2, 256) + answer(hex("61 10")) + answer(hex("6C 10")) +
            answer(fcp + hex("90 00")));
  // 6C 08 names the right length, and the repeated command is refused again with 6C 04. The seed
  // below has the same start but lets the repeat succeed.
  write("apdu", "wrong-length-twice",
        t1 + command(2, hex("FF CA 00 00"), 0, 256) + answer(hex("6C 08")) + answer(hex("6C 04")));
  write("apdu", "wrong-length-once",
        t1 + command(2, hex("FF CA 00 00"), 0, 256) + answer(hex("6C 08")) +
            answer(filled(8, 0x11) + hex("90 00")));
  write("apdu", "send-select-aid",
        t1 + command(0, hex("00 A4 04 04"), 16, 0) + answer(hex("6A 82")) +
            command(0, hex("00 A4 04 04"), 16, 0) + answer(hex("90 00")));
  // The first answer brings 10 of 256 bytes with 62 82, the end of the file. The second command
  // asks for four bytes and gets 10 with 90 00.
  write("apdu", "end-of-file-and-cut",
        t1 + command(1 | 4, hex("00 B1 00 00"), 4, 256) + answer(filled(10, 0x53) + hex("62 82")) +
            command(1, hex("00 B1 00 00"), 4, 4) + answer(filled(10, 0x53) + hex("90 00")));
  // In order: a failed transmission, a reported size of 1 that is too small for a status word, a
  // reported size of 65537 for two bytes, and an answer that is half a status word.
  write("apdu", "failures",
        t1 + command(1, selectFile, 2, 256) + failedTransmission(1) +
            command(1, selectFile, 2, 256) + lyingAnswer(1, hex("90 00")) +
            command(1 | 4, selectFile, 2, 256) + lyingAnswer(0x10001, hex("90 00")) +
            command(2, hex("00 C0 00 00"), 0, 16) + answer(hex("90")));
  // A card that announces more data for ever: the exchange gives up after its GET RESPONSE cap.
  ByteVector endless = t0 + command(1 | 4, hex("00 B1 00 00"), 4, 256);
  // The loop gives kMaxGetResponses + 2 answers: one for the command, one for each GET RESPONSE up
  // to the cap and one to spare, so that the exchange stops at the cap and not for lack of
  // answers.
  for (int i = 0; i <= 1 + APDU::kMaxGetResponses; ++i) endless = endless + answer(hex("61 00"));
  write("apdu", "get-response-never-ends", endless);
  // The first four commands have no answer behind them, as they are meant to be refused before the
  // card is asked. 8193 and 8192 data bytes lie on the two sides of a limit, and the last two
  // commands do have answers.
  write("apdu", "limits",
        t1 + command(0, hex("00 D6 00 00"), 0, 0) + command(0, hex("00 D6 00 00"), 8193, 0) +
            command(1, hex("00 B0 00 00"), 0, 0) + command(1, hex("00 B0 00 00"), 0, 65537) +
            command(0, hex("00 D6 00 00"), 8192, 0) + answer(hex("90 00")) +
            command(1, hex("00 B0 00 00"), 300, 256) + answer(hex("90 00")));
}

// ---- whole sessions ----------------------------------------------------------------------------

// Passes commands to the virtual card and keeps its answers in the order they were given.
class RecordingCard : public cardsim::SimulatedCard {
 public:
  explicit RecordingCard(cardsim::CardImage image) : card_(std::move(image)) {}

  cardsim::ByteVector atr() const override { return card_.atr(); }
  cardsim::Protocol preferredProtocol() const override { return card_.preferredProtocol(); }
  // Resets the inner card and leaves answers alone, so the list runs through the whole session.
  void reset() override { card_.reset(); }
  cardsim::ByteVector transmit(const cardsim::ByteVector& unit, cardsim::Protocol protocol) override {
    answers.push_back(card_.transmit(unit, protocol));
    return answers.back();
  }
  bool removed() const override { return card_.removed(); }

  // Public so that writeSession can take it over into the script once the run is done.
  std::vector<ByteVector> answers;

 private:
  cardsim::VirtualCard card_;
};

// Records the answers the sample gives in this setup, then checks that the script's answers
// alone lead the library through the same statuses.
void writeSession(const std::string& name, const cardsim::CardImage& image,
                  fuzz::session::Script script) {
  // Has to come before the first run, so that recording and replay both work with the image's
  // protocol. The script is taken by value, and the caller's copy stays as it was.
  if (image.protocol == cardsim::kT0) script.setup |= 0x20;
  // Held here as well as handed to run, because its answers are needed after run has returned.
  auto recording = std::make_shared<RecordingCard>(image);
  const fuzz::session::Statuses recorded = fuzz::session::run(script, recording);
  script.answers = recording->answers;
  // The second run has no sample card behind it. If the library sent a different number of
  // commands this time, the answers would fall out of step and the statuses would differ.
  const fuzz::session::Statuses replayed =
      fuzz::session::run(script, std::make_shared<fuzz::session::ScriptedAnswers>(script));
  // Stops the whole program before the seed is written, so a session that depends on more than its
  // script never becomes one.
  if (replayed != recorded) throw std::runtime_error("session seed " + name + " does not replay");
  // The comparison shows that both runs agree, not that the session reached the case in its name.
  // After a change to the library, the printed statuses are where to look for that.
  std::printf("session seed %-40s statuses", name.c_str());
  for (int32_t status : recorded) std::printf(" %X", static_cast<unsigned>(status));
  std::printf("\n");
  write("session", name, script.bytes());
}

// Fields it does not take, such as steps and furtherReaders, keep the defaults of Script; a caller
// that needs others sets them on the result.
fuzz::session::Script setup(uint8_t setupByte, uint8_t room = 0,
                            std::vector<fuzz::session::Forcing> forcings = {}) {
  fuzz::session::Script script;
  script.setup = setupByte;
  script.room = room;
  script.forcings = std::move(forcings);
  return script;
}

// Indices into kForcedResults.
enum ForcedResult : uint8_t {
  kForceNoSmartcard = 1,
  kForceRemovedCard = 2,
  kForceNoService = 7,
  kForceProtocolMismatch = 9,
  kForceServiceStopped = 16,
  kForceUnsupportedCard = 17,
  kForceUnpoweredCard = 18,
  kForceReaderUnavailable = 19,
};
// Function numbers as the fake counts them; a forcing's call byte is the call number less one.
enum PcscCall : uint8_t {
  kCallEstablishContext = 0,
  kCallConnect = 4,
  kCallReconnect = 5,
  kCallGetStatusChange = 8,
  kCallTransmit = 9,
};

// The results the library tells apart, each where it decides something: the connect of the
// listing (keep with a card, keep without, discard), a lost resource manager in the middle of
// reading (the context is renewed, or renewing fails too), and the retry over the raw protocol
// after a protocol mismatch.
void writeForcedResultSeeds(const cardsim::CardImage& full) {
  const std::pair<const char*, uint8_t> atListing[] = {
      {"removed", kForceRemovedCard},         {"unsupported", kForceUnsupportedCard},
      {"unpowered", kForceUnpoweredCard},     {"reader-unavailable", kForceReaderUnavailable},
  };
  for (const auto& [name, result] : atListing) {
    // Call byte 0 is the first SCardConnect of the session, the one made while the readers are
    // listed.
    writeSession(std::string("listing-connect-") + name, full, setup(0x00, 0, {{kCallConnect, 0, result, 0}}));
  }
  // Call byte 2 is the third SCardTransmit, so two commands have gone through before the service
  // stops.
  writeSession("service-stopped-while-reading", full,
               setup(0x00, 0, {{kCallTransmit, 2, kForceServiceStopped, 0}}));
  writeSession("service-stopped-context-renewed", full,
               setup(0x00, 0, {{kCallGetStatusChange, 0, kForceServiceStopped, 0}}));
  // The context renewed after the stop is taken to be the third of the session, hence call byte 2.
  // If the library came to make more or fewer contexts before it, this forcing would hit another
  // call.
  writeSession("service-stopped-and-no-new-context", full,
               setup(0x00, 0, {{kCallGetStatusChange, 0, kForceServiceStopped, 0},
                               {kCallEstablishContext, 2, kForceNoService, 0}}));
  writeSession("no-service-for-the-state", full,
               setup(0x00, 0, {{kCallGetStatusChange, 0, kForceNoService, 0}}));
  // The failed reconnect sends the library to SCardConnect instead, and its second connect gets
  // the mismatch. Without the first forcing the second might have nothing to hit.
  writeSession("protocol-mismatch-then-raw", full,
               setup(0x00, 0, {{kCallReconnect, 0, kForceNoSmartcard, 0},
                               {kCallConnect, 1, kForceProtocolMismatch, 0}}));
  // As above, but the third connect, the retry over the raw protocol, finds no card.
  writeSession("protocol-mismatch-then-no-card", full,
               setup(0x00, 0, {{kCallReconnect, 0, kForceNoSmartcard, 0},
                               {kCallConnect, 1, kForceProtocolMismatch, 0},
                               {kCallConnect, 2, kForceNoSmartcard, 0}}));
  // A card there when the state is first asked for, and gone when connecting asks again.
  for (uint8_t call : {1, 2}) {
    writeSession("card-gone-at-connect-" + std::to_string(call), full,
                 setup(0x00, 0, {{kCallReconnect, 0, kForceNoSmartcard, 0},
                                 {kCallGetStatusChange, call, 0, 0}}));
  }
  fuzz::session::Script many = setup(0x03);
  many.furtherReaders = 20;
  writeSession("twenty-four-readers", full, many);
}

// The registration file with every text value that is no date made 300 bytes long.
ByteVector withLongValues(uint16_t fileId, const ByteVector& file) {
  const cardsim::DecodedRegistration decoded = cardsim::decodeRegistrationFile(fileId, file);
  cardsim::RegistrationContent content;
  // The encoder needs the data template as well as the fields, and it is carried over unchanged.
  content.dataTemplate = decoded.dataTemplate;
  for (const auto& [name, value] : decoded.fields) {
    // Values under three bytes, the empty ones among them, stay as they are, so value[0] below
    // exists. A field counts as a date by having "Date" in its name.
    const bool text = value.size() >= 3 && name.find("Date") == std::string::npos;
    // Repeats the first byte: ABC becomes 300 times A.
    content.fields[name] = text ? ByteVector(300, value[0]) : value;
  }
  return cardsim::encodeRegistrationFile(fileId, content, cardsim::registrationAid());
}

// Values longer than their read-out areas (the largest is 200 bytes) and raw files larger than
// theirs (4096 bytes for the D-file's objects and the C-file's value, 1024 for the E-file), one
// in each triple.
void writeLargeCardSeeds(const std::vector<Sample>& samples) {
  // A copy, so the sample stays intact for the seeds that follow. It has to hold all four
  // registration files, as at throws for a missing one.
  cardsim::CardImage longValues = samples.front().image;
  for (uint16_t id : {0xD001, 0xD011, 0xD021, 0xD031}) {
    longValues.withFile(id, withLongValues(id, longValues.files.at(id).content));
  }
  writeSession("values-beyond-their-areas", longValues, setup(0x00));
  cardsim::CardImage largeFiles = samples.front().image;
  // Two copies of the lengthened file one after the other, so the loop above has to run first.
  largeFiles.withFile(0xD011, longValues.files.at(0xD011).content +
                                  longValues.files.at(0xD011).content);
  largeFiles.withFile(0xE001, ByteVector(1100, 0x5A));
  // The value alone is 4200 bytes, above the 4096 of its area. The object around it adds 30 82 10
  // 68.
  largeFiles.withFile(0xC021, object(hex("30"), ByteVector(4200, 0xA5)));
  writeSession("files-beyond-their-areas", largeFiles, setup(0x00));
}

void writeSessionSeeds(const std::vector<Sample>& samples) {
  // Function numbers as the fake counts them: 4 SCardConnect, 5 SCardReconnect, 9 SCardTransmit.
  for (const Sample& sample : samples) {
    writeSession(sample.name, sample.image, setup(0x00));
    writeSession(sample.name + "-second-of-three-readers", sample.image, setup(0x06, 8));
  }
  const cardsim::CardImage& full = samples.front().image;
  // By the numbers in the enums above: the seventh SCardTransmit gets result 2, the removed card.
  // In the next seed the first SCardReconnect gets result 1, no smartcard.
  writeSession("pulled-at-end", full, setup(0x40, 0, {{9, 6, 2, 1}}));
  writeSession("reconnect-fails", full, setup(0x01, 0, {{5, 0, 1, 0}}));
  writeSession("no-card", full, setup(0x11));
  writeSession("unknown-reader", full, setup(0x80));
  // Read-outs before and after processing, processing twice, a reload in the middle.
  namespace s = fuzz::session;
  fuzz::session::Script steps = setup(0x00);
  // Read row by row, the list is in order of time. The first two read-outs come before startup,
  // one comes after cleanup, and the last two raw ones after the reload, when a reader is selected
  // again but no card has been processed.
  steps.steps = {s::kStepReadOut,       s::rawRegistration(1), s::kStepStartup,
                 s::kStepSelect,        s::rawRegistration(0), s::rawRegistration(2),
                 s::kStepProcessCard,   s::kStepProcessCard,   s::kStepReadOut,
                 s::kStepCleanup,       s::kStepReadOut,       s::kStepReload,
                 s::kStepStartup,       s::kStepReaderNames,   s::kStepSelect,
                 s::rawRegistration(3), s::rawRegistration(4)};
  writeSession("steps", full, steps);
  writeForcedResultSeeds(full);
  writeLargeCardSeeds(samples);
}

// ---- eKestrelVerify ----------------------------------------------------------------------------

ByteVector fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Without this test a missing file would read as an empty vector and give a seed that looks
  // valid but tests something else.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A C-file's value: the certificate's DER without its outer tag and length.
ByteVector certificateValue(const ByteVector& der) {
  if (der.size() < 4 || der[0] != 0x30) throw std::runtime_error("a certificate is no sequence");
  // Below 0x80 the second byte is the length itself and the header has two bytes. Otherwise its
  // low seven bits count the length bytes: 30 82 xx xx gives 2 + 2 = 4.
  const size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
  return ByteVector(der.begin() + static_cast<ptrdiff_t>(header), der.end());
}

// Reads signatures and certificates from the PKI folder by name and turns them into inputs of the
// verify harness.
class VerifySeeds {
 public:
  // data_ is read through the member pki_, not the parameter, which has been moved from by then.
  // This works because pki_ is declared first and so is initialised first.
  explicit VerifySeeds(fs::path pki) : pki_(std::move(pki)), data_(fileBytes(pki_ / "data.bin")) {}

  ByteVector signature(const std::string& name) const { return fileBytes(pki_ / ("sig-" + name + ".bin")); }
  // Gives the form a C-file holds, without the outer tag and length, not the DER file as it is.
  ByteVector certificate(const std::string& key) const {
    return certificateValue(fileBytes(pki_ / (key + ".der")));
  }
  ByteVector file(const std::string& name) const { return fileBytes(pki_ / name); }

  // One triple; by default checked against the test root given as an anchor file's bytes.
  // data and value, when given, stand for the registration data and the certificate of key.
  void write(const std::string& name, const std::string& key, const ByteVector& signature,
             uint8_t choice = fuzz::verify::kAnchorFileCertificates,
             const ByteVector& anchors = {}, const ByteVector& lengths = {},
             const ByteVector& data = {}, const ByteVector& value = {}) const {
    fuzz::verify::Input input;
    input.choice = choice;
    input.fields[fuzz::verify::kSignature] = signature;
    // A given value wins over the key. With neither, the field stays empty, which is how the seed
    // without a certificate is made.
    input.fields[fuzz::verify::kCertificate] = !value.empty() ? value
                                               : key.empty()  ? ByteVector()
                                                              : certificate(key);
    // For data and anchors an empty argument picks the default, so these two fields cannot be made
    // empty through this method. Signature and lengths are stored as given, empty or not.
    input.fields[fuzz::verify::kSignedData] = data.empty() ? data_ : data;
    input.fields[fuzz::verify::kAnchorFile] = anchors.empty() ? file("root.pem") : anchors;
    input.fields[fuzz::verify::kLengths] = lengths;
    ::write("verify", name, input.bytes());
  }

 private:
  // Has to stay ahead of data_, whose initialiser reads it.
  fs::path pki_;
  ByteVector data_;
};

// The certificate with its key's algorithm rsaEncryption turned into md2WithRSAEncryption, which
// names no key: the certificate still parses, its key does not.
ByteVector unknownKeyAlgorithm(ByteVector value) {
  const ByteVector rsaEncryption = hex("06 09 2A 86 48 86 F7 0D 01 01 01");
  // The last byte of the identifier is part of the match, so the identifier of a signature
  // algorithm, which shares the bytes before it, is not hit. Changing that one byte keeps the
  // size, and the lengths around it still hold.
  const auto found = std::search(value.begin(), value.end(), rsaEncryption.begin(), rsaEncryption.end());
  if (found == value.end()) throw std::runtime_error("no rsaEncryption in the certificate");
  *(found + static_cast<ptrdiff_t>(rsaEncryption.size()) - 1) = 0x02;
  return value;
}

ByteVector bigEndian32(const std::vector<int32_t>& values) {
  ByteVector out;
  for (int32_t value : values) {
    // Made unsigned before shifting, so negative lengths keep their two's complement bits: -256
    // becomes FF FF FF 00, and 5000 becomes 00 00 13 88.
    const auto bits = static_cast<uint32_t>(value);
    out.insert(out.end(), {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                           static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)});
  }
  return out;
}

void writeVerifySeeds(const fs::path& pki) {
  namespace fv = fuzz::verify;
  // Comes before the first write, as it would delete the new seeds too.
  removeSeeds("verify");
  const VerifySeeds seeds(pki);
  // Every signature form of the table, over the key it was made with.
  const std::pair<const char*, const char*> forms[] = {
      {"pkcs1-sha256", "rsa2048"}, {"pkcs1-sha224", "rsa2048"},   {"pkcs1-sha384", "rsa2048"},
      {"pkcs1-sha512", "rsa2048"}, {"pkcs1-sha1", "rsa2048"},     {"rsa1024", "rsa1024"},
      {"pss-sha256", "rsa2048"},   {"pss-sha512-salt0", "rsa2048"}, {"pss-sha384-saltmax", "rsa2048"},
      {"pss-key", "rsapss"},       {"ecdsa256-der", "ec256"},     {"ecdsa256-raw", "ec256"},
      {"ecdsa384-der", "ec384"},   {"ecdsa521-der", "ec521"},     {"ecdsa521-raw", "ec521"},
      {"ecdsa256-sha384-der", "ec256-sha384"}, {"tlv-pkcs1", "rsa2048"}, {"tlv-ecdsa", "ec384"},
      {"cms-rsa", "rsa2048"},      {"cms-ecdsa", "ec384"},        {"cms-attached", "rsa2048"},
      {"ed25519", "ed25519"},
  };
  // The form names both the file read, sig-<form>.bin, and the seed written. The key beside it has
  // to be the one that made the signature.
  for (const auto& [form, key] : forms) seeds.write(form, key, seeds.signature(form));

  const ByteVector pkcs1 = seeds.signature("pkcs1-sha256");
  // Zero bytes count as filling behind a signature, while 01 02 03 cannot be taken for it. The two
  // sets of seeds below differ in just that.
  const ByteVector padding(24, 0x00), trailing = hex("01 02 03");
  seeds.write("padded-plain", "rsa2048", pkcs1 + padding);
  seeds.write("padded-tlv", "rsa2048", seeds.signature("tlv-pkcs1") + ByteVector(24, 0xFF));
  seeds.write("padded-ecdsa-der", "ec384", seeds.signature("ecdsa384-der") + padding);
  seeds.write("trailing-plain", "rsa2048", pkcs1 + trailing);
  seeds.write("trailing-cms", "rsa2048", seeds.signature("cms-rsa") + trailing);
  seeds.write("short-signature", "rsa2048", ByteVector(pkcs1.begin(), pkcs1.end() - 1));
  seeds.write("empty-e-file", "rsa2048", {});
  seeds.write("no-certificate", "", pkcs1);
  seeds.write("cms-two-signers", "rsa2048", seeds.signature("fuzz-cms-two"));
  seeds.write("cms-sha3", "rsa2048", seeds.signature("fuzz-cms-sha3"));
  seeds.write("cms-not-signed-data", "rsa2048", seeds.signature("fuzz-cms-data"));
  // The data object reader's refusals: one byte, a tag of four bytes, five length bytes, a
  // length past the end, the indefinite length.
  const ByteVector refusals[] = {hex("5F"), hex("5F FF FF 01 00"), hex("04 85 00 00 00 00 01 AA"),
                                 hex("04 84 00 00 01 00 AA"), hex("04 80 AA 00 00")};
  // The refused objects by their bytes: FF FF continue the tag after 5F and 01 ends it, four in
  // all. 85 announces five length bytes, 84 00 00 01 00 promises 256 bytes where one follows, and
  // 80 is the indefinite length.
  int number = 0;
  for (const ByteVector& refused : refusals) {
    seeds.write("data-object-refused-" + std::to_string(++number), "ec256", refused);
  }
  // Signatures of the right shape that do not verify, in each form, and data that do not match.
  ByteVector flipped = seeds.signature("pss-sha256");
  // One bit in the middle keeps the size, so the signature passes checks of its form and fails in
  // the arithmetic.
  flipped[flipped.size() / 2] ^= 0x01;
  seeds.write("flipped-signature", "rsa2048", flipped);
  ByteVector flippedTlv = seeds.signature("tlv-pkcs1");
  // The middle lies inside the signature value, so the tag and length in front of it stay whole.
  flippedTlv[flippedTlv.size() / 2] ^= 0x01;
  seeds.write("flipped-tlv", "rsa2048", flippedTlv);
  ByteVector flippedPss = seeds.signature("fuzz-pss-restricted");
  flippedPss[flippedPss.size() / 2] ^= 0x01;
  seeds.write("flipped-restricted-pss", "fuzz-pss-restricted", flippedPss);
  // The signature is left as it was made; 78 00 takes the place of data.bin as the data it is
  // checked against.
  seeds.write("cms-other-data", "rsa2048", seeds.signature("cms-rsa"), fv::kAnchorFileCertificates,
              {}, {}, hex("78 00"));
  seeds.write("cms-sha224", "rsa2048", seeds.signature("fuzz-cms-sha224"));
  seeds.write("cms-dsa-signer", "rsa2048", seeds.signature("fuzz-cms-dsa"));
  // The key is empty and the value given: the three bytes 02 01 01 stand where the certificate
  // would be.
  seeds.write("short-certificate", "", pkcs1, fv::kCertificateAsAnchor, {}, {}, {}, hex("02 01 01"));
  seeds.write("key-of-unknown-algorithm", "", pkcs1, fv::kAnchorFileCertificates, {}, {}, {},
              unknownKeyAlgorithm(seeds.certificate("rsa2048")));
  seeds.write("sha512-certificate", "fuzz-sha512", pkcs1);
  // Certificates of unusual kinds.
  seeds.write("long-subject", "fuzz-long-subject", pkcs1);
  seeds.write("before-the-epoch", "fuzz-old", pkcs1);
  seeds.write("not-yet-valid", "fuzz-future", pkcs1);
  // The signature was made with the ec256 key, so it has a form that fits the size of the curve
  // but belongs to another one.
  seeds.write("other-curve", "fuzz-k256", seeds.signature("ecdsa256-der"));
  seeds.write("sha1-certificate", "fuzz-sha1", pkcs1);
  seeds.write("empty-subject-own-anchor", "fuzz-no-subject", pkcs1, fv::kCertificateAsAnchor);
  // The signer policy's refusals of certificates whose signature holds.
  seeds.write("rsa-key-too-small", "rsa512", seeds.signature("rsa512"));
  seeds.write("ec-key-too-small", "ec192", seeds.signature("ecdsa192"));
  seeds.write("key-usage-encipher-only", "encipher-signer", pkcs1);
  seeds.write("issuer-not-an-authority", "under-nobc-intermediate", pkcs1,
              fv::kAnchorFileCertificates, seeds.file("root.pem") + seeds.file("nobc-intermediate.pem"));
  // Chains and anchor files: a bundle, a folder, a DER file, a missing path, broken PEM.
  const ByteVector bundle = seeds.file("root.pem") + seeds.file("intermediate.pem");
  seeds.write("chain-through-bundle", "deep", pkcs1, fv::kAnchorFileCertificates, bundle);
  seeds.write("chain-through-folder", "deep", pkcs1, fv::kAnchorFilePath | fv::kAnchorFolder, bundle);
  seeds.write("anchor-file-der", "rsa2048", pkcs1, fv::kAnchorFilePath, seeds.file("rsa2048.der"));
  seeds.write("anchor-path-missing", "other", pkcs1, fv::kAnchorFilePath, {});
  seeds.write("anchor-file-without-end", "rsa2048", pkcs1, fv::kAnchorFilePath,
              text("-----BEGIN CERTIFICATE-----\nMIIB\n"));
  // The broken block comes first and good ones follow, so the seed shows whether reading stops at
  // the first or goes on.
  seeds.write("anchor-file-bad-base64", "rsa2048", pkcs1, fv::kAnchorFileCertificates,
              text("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n") + bundle);
  // A BEGIN line without a body or an END runs straight into root.pem.
  seeds.write("anchor-file-begin-twice", "rsa2048", pkcs1, fv::kAnchorFileCertificates,
              text("-----BEGIN CERTIFICATE-----\n") + seeds.file("root.pem"));
  seeds.write("expired-untrusted", "expired", pkcs1, fv::kAnchorFileCertificates, seeds.file("other-root.pem"));
  // The record: true lengths, then lengths that lie about their areas.
  seeds.write("record", "rsa2048", pkcs1, fv::kRegistrationRecord | fv::kAnchorFileCertificates);
  // 5000 and 2000 are above the area sizes given at writeLargeCardSeeds, 4096 and 1024. The empty
  // argument in front picks root.pem as the anchor.
  seeds.write("record-lengths-beyond", "rsa2048", pkcs1, fv::kRegistrationRecord, {},
              bigEndian32({5000, 2000, 5000}));
  seeds.write("record-lengths-negative", "ec256", seeds.signature("ecdsa256-raw"),
              fv::kRegistrationRecord, {}, bigEndian32({-1, -256, INT32_MIN}));
}

// ---- the verdict over a card ------------------------------------------------------------------

// The areas of one triple as sdReadRegistration fills them from the card's files.
struct Triple {
  // The D-file's first two objects, the E-file as it is, and the value of the C-file's first
  // object; cardOf cuts them so.
  ByteVector dFile, eFile, cFile;
};
using Card = std::array<Triple, fuzz::verdict::kTriples>;

// A missing file gives empty bytes, so cards without signatures or certificates go through cardOf
// like the others.
ByteVector fileOf(const cardsim::CardImage& image, uint16_t id) {
  const auto found = image.files.find(id);
  return found == image.files.end() ? ByteVector() : found->second.content;
}

Card cardOf(const cardsim::CardImage& image) {
  Card card;
  for (size_t i = 0; i < card.size(); ++i) {
    // The files of the triples lie 0x10 apart: for i = 1 these are D011, E011 and C011.
    const auto offset = static_cast<uint16_t>(0x10 * i);
    card[i].dFile = fuzz::reference::twoObjects(fileOf(image, 0xD001 + offset)).content;
    card[i].eFile = fileOf(image, 0xE001 + offset);
    card[i].cFile = fuzz::reference::firstObjectValue(fileOf(image, 0xC001 + offset)).content;
  }
  return card;
}

// The sample image signed with a key of the test PKI, as ekestrel-cardimage sign does it.
cardsim::CardImage signedImage(const fs::path& samples, const fs::path& pki, const std::string& key) {
  cardimage::SignRequest request;
  request.imagePath = (samples / "full.json").string();
  request.keyPath = (pki / (key + ".key")).string();
  request.certificatePath = (pki / (key + ".der")).string();
  // The signed image is written into the PKI folder and read back, so this folder must be
  // writable. A later call with the same key replaces the file.
  request.outputPath = (pki / ("card-" + key + ".json")).string();
  // signImage wants a stream for its messages; they are dropped.
  std::ostringstream log;
  cardimage::signImage(request, log);
  return cardsim::loadImage(request.outputPath);
}

// The records' true lengths, with the ones of changed given as theirs (index: triple * 3 + file).
ByteVector lengthsWith(const Card& card, std::initializer_list<std::pair<size_t, int32_t>> changed) {
  std::vector<int32_t> lengths;
  for (const Triple& triple : card) {
    // The order D, E, C is what makes index triple * 3 + file right: 5 is the C-file of the second
    // triple.
    for (const ByteVector* area : {&triple.dFile, &triple.eFile, &triple.cFile}) {
      lengths.push_back(static_cast<int32_t>(area->size()));
    }
  }
  // at throws for an index beyond the nine lengths of three triples, so a slip in a seed ends the
  // run.
  for (const auto& [index, length] : changed) lengths.at(index) = length;
  return bigEndian32(lengths);
}

void writeVerdict(const std::string& name, const Card& card, uint8_t choice,
                  const ByteVector& anchors = {}, const ByteVector& lengths = {}) {
  namespace fd = fuzz::verdict;
  fd::Input input;
  input.choice = choice;
  for (size_t i = 0; i < card.size(); ++i) {
    input.fields[fd::field(i, fd::kDFile)] = card[i].dFile;
    input.fields[fd::field(i, fd::kEFile)] = card[i].eFile;
    input.fields[fd::field(i, fd::kCFile)] = card[i].cFile;
  }
  // Stored as given: unlike in VerifySeeds::write, empty anchors stay empty here and mean that
  // there are none.
  input.fields[fd::kAnchorFile] = anchors;
  input.fields[fd::kLengths] = lengths;
  write("verdict", name, input.bytes());
}

// Triple 1's D-file with its header template 78 written otherwise.
Card withHeader(Card card, const ByteVector& header) {
  const std::optional<fuzz::reference::Header> found = fuzz::reference::header(card[0].dFile, 0);
  if (!found) throw std::runtime_error("a D-file without its header template");
  const auto value = card[0].dFile.begin() + static_cast<ptrdiff_t>(found->valueOffset);
  // The right side is built in full before it is assigned, so the iterators into the old D-file
  // are still good. The value and the second object follow the new header unchanged, whatever its
  // length says.
  card[0].dFile = header + ByteVector(value, card[0].dFile.end());
  return card;
}

void writeVerdictSeeds(const fs::path& samples, const fs::path& pki) {
  namespace fd = fuzz::verdict;
  removeSeeds("verdict");
  const uint8_t anchorFile = fd::kAnchorFileCertificates;
  const ByteVector sampleRoot = fileBytes(samples / "TEST-ONLY-fictional-root.pem");
  const ByteVector testRoot = fileBytes(pki / "root.pem");
  // The sample card keeps its own signatures and chains to sampleRoot. The two signed below carry
  // the same data but chain to testRoot, which is what makes the mixtures possible.
  const Card sample = cardOf(cardsim::loadImage((samples / "full.json").string()));
  const Card unsignedCard = cardOf(cardsim::loadImage((samples / "unsigned.json").string()));
  const Card rsa = cardOf(signedImage(samples, pki, "rsa2048"));
  const Card ec = cardOf(signedImage(samples, pki, "ec256"));

  writeVerdict("genuine", sample, anchorFile, sampleRoot);
  writeVerdict("genuine-test-pki-rsa", rsa, anchorFile, testRoot);
  writeVerdict("genuine-test-pki-ecdsa", ec, anchorFile, testRoot);
  writeVerdict("own-certificate-anchor", sample, fd::kOwnCertificateAnchor << 1);
  writeVerdict("no-anchors", sample, 0);
  writeVerdict("unsigned-card", unsignedCard, anchorFile, sampleRoot);
  writeVerdict("unsigned-card-no-anchors", unsignedCard, 0);
  writeVerdict("other-root", sample, anchorFile, testRoot);

  Card spliced = rsa;
  spliced[1] = sample[1];
  // Both roots are anchors, so the foreign triple has one to chain to. The next seed leaves its
  // root out.
  writeVerdict("spliced-triple-of-another-card", spliced, anchorFile, sampleRoot + testRoot);
  writeVerdict("spliced-triple-untrusted", spliced, anchorFile, testRoot);
  Card mixed = rsa;
  // Triple 3 comes from a card with the same data and root but another signer.
  mixed[2] = ec[2];
  writeVerdict("mixed-certificates", mixed, anchorFile, testRoot);
  // Two certificates of one size that differ in their bytes.
  Card sameSize = rsa;
  // A comparison of sizes alone would take these two certificates for the same one.
  sameSize[2] = cardOf(signedImage(samples, pki, "another"))[2];
  writeVerdict("certificates-of-one-size", sameSize, anchorFile, testRoot);
  for (const auto& [from, to] : {std::pair<size_t, size_t>{0, 2}, {2, 0}, {0, 1}, {1, 0}, {1, 2}}) {
    Card moved = sample;
    // A copy, not a swap: the triple stays in its own slot too. From 0 to 2 the card holds triples
    // 1, 2, 1, and each signature still fits its data.
    moved[to] = sample[from];
    writeVerdict("triple-" + std::to_string(from + 1) + "-in-slot-" + std::to_string(to + 1), moved,
                 anchorFile, sampleRoot);
  }
  Card emptyEFile = sample;
  emptyEFile[1].eFile.clear();
  writeVerdict("empty-e-file", emptyEFile, anchorFile, sampleRoot);
  writeVerdict("empty-e-file-no-anchors", emptyEFile, 0);
  Card flipped = sample;
  flipped[0].eFile[flipped[0].eFile.size() / 2] ^= 0x01;
  writeVerdict("flipped-signature", flipped, anchorFile, sampleRoot);
  Card otherData = sample;
  // The last byte lies in the second object's content, so the file still splits as before and just
  // the signature stops matching.
  otherData[1].dFile.back() ^= 0x01;
  writeVerdict("flipped-data", otherData, 0);

  // Length fields beyond the areas (the certificates then count as none) and below zero.
  writeVerdict("certificate-lengths-beyond", sample, anchorFile, sampleRoot,
               lengthsWith(sample, {{2, 5000}, {5, 5000}, {8, 5000}}));
  // Index 0 is the D-file of triple 1. In the next seed 5 and 8 are the C-files of triples 2 and
  // 3.
  writeVerdict("d-file-length-beyond", unsignedCard, 0, {}, lengthsWith(unsignedCard, {{0, 5000}}));
  writeVerdict("lengths-negative", unsignedCard, 0, {},
               lengthsWith(unsignedCard, {{0, -1}, {5, INT32_MIN}, {8, -4096}}));
  // The header template in the forms the binding reads, and in those it refuses.
  const size_t headerValue = fuzz::reference::header(unsignedCard[0].dFile, 0)->length;
  // One byte has to hold the size here, and the sums 2 + headerValue below count on a header of
  // one tag and one length byte. Both are right while the value stays under 128 bytes.
  const auto size = static_cast<uint8_t>(headerValue);
  writeVerdict("header-long-form", withHeader(unsignedCard, ByteVector{0x78, 0x81, size}), 0);
  writeVerdict("header-four-length-bytes", withHeader(unsignedCard, ByteVector{0x78, 0x84, 0, 0, 0, size}), 0);
  writeVerdict("header-five-length-bytes", withHeader(unsignedCard, ByteVector{0x78, 0x85, 0, 0, 0, 0, size}), 0);
  writeVerdict("header-indefinite", withHeader(unsignedCard, ByteVector{0x78, 0x80}), 0);
  // 82 wants two length bytes and FF is one, so the first byte of the old value becomes the
  // second. The length is then at least 65280, far past the end.
  writeVerdict("header-past-end", withHeader(unsignedCard, ByteVector{0x78, 0x82, 0xFF}), 0);
  Card headerOnly = unsignedCard;
  // Tag, length and value of the header template are kept, and the second object is cut off.
  headerOnly[0].dFile.resize(2 + headerValue);
  writeVerdict("header-only", headerOnly, 0);
  Card cut = unsignedCard;
  // 84 announces four length bytes and one follows.
  cut[0].dFile = hex("78 84 00");
  writeVerdict("header-length-cut", cut, 0);
  cut[0].dFile = hex("78");
  writeVerdict("d-file-of-one-byte", cut, 0);
  Card noHeader = unsignedCard;
  // The file now begins with what was its second object.
  noHeader[0].dFile.erase(noHeader[0].dFile.begin(), noHeader[0].dFile.begin() + 2 + headerValue);
  writeVerdict("d-file-without-header", noHeader, 0);
  Card otherKind = unsignedCard;
  // Changes the tag of the second object in triple 3. The offset was measured on triple 1, so the
  // headers of both have to be of one size.
  otherKind[2].dFile[2 + headerValue] = 0x30;
  writeVerdict("template-of-another-kind", otherKind, 0);
}

// ---- the verified read ------------------------------------------------------------------------

void writeVerifiedReadSeeds(const fs::path& samples, const fs::path& pki) {
  namespace fr = fuzz::verified_read;
  removeSeeds("verified_read");
  const cardsim::CardImage sample = cardsim::loadImage((samples / "full.json").string());
  const cardsim::CardImage otherSigner = signedImage(samples, pki, "rsa2048");
  const cardsim::CardImage otherData = cardsim::loadImage((samples / "minimal.json").string());
  // Fills kFiles fields in a row from first on, in the order of kFileIds. A file the image lacks
  // makes its field empty.
  auto files = [](fr::Input& input, size_t first, const cardsim::CardImage& image) {
    for (size_t i = 0; i < fr::kFiles; ++i) input.fields[first + i] = fileOf(image, fr::kFileIds[i]);
  };
  const uint8_t twoFaces = fr::kSampleRoot | fr::kCertificateAnchor | fr::kTwoFaces;
  // One input that is built up step by step, so every seed written from it keeps what was set for
  // the one before. The order of these lines is part of the content.
  fr::Input input;
  write("verified_read", "sample-no-anchors", input.bytes());
  input.choice = fr::kSampleRoot;
  write("verified_read", "sample", input.bytes());
  input.choice = twoFaces;
  write("verified_read", "two-faces-alike", input.bytes());
  input.fields[fr::kCertificate] = fileBytes(pki / "root.der");
  files(input, fr::kLaterFace, otherSigner);
  write("verified_read", "later-face-of-another-signer", input.bytes());
  // Starts from the input above with its choice and certificate; the two faces are then exchanged,
  // and the later one is overwritten with the sample's files.
  fr::Input swapped = input;
  files(swapped, fr::kFirstFace, otherSigner);
  files(swapped, fr::kLaterFace, sample);
  write("verified_read", "first-face-of-another-signer", swapped.bytes());
  // A fresh input, so that the other signer's files and certificate do not carry over.
  fr::Input data;
  data.choice = twoFaces;
  data.fields[fr::kLaterFace] = fileOf(otherData, 0xD001);
  // The 3 has to be the place of D011 in kFileIds, as the fields of a face follow that order.
  data.fields[fr::kLaterFace + 3] = fileOf(otherData, 0xD011);
  write("verified_read", "later-face-of-other-data", data.bytes());
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name, so this is two or three arguments.
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: ek_fuzz_seeds CORPUS SAMPLES [PKI]\n";
    return 2;
  }
  try {
    corpus = argv[1];
    const fs::path samples = argv[2];
    // The full card has to stay first: writeSessionSeeds and writeLargeCardSeeds take it with
    // front().
    const std::vector<Sample> images = {
        {"full", cardsim::loadImage((samples / "full.json").string())},
        {"minimal", cardsim::loadImage((samples / "minimal.json").string())},
    };
    writeParserSeeds(images);
    writeFileSeeds(images);
    writeTimeSeeds();
    writeApduSeeds();
    writeSessionSeeds(images);
    // The writers below delete their old seeds first, so they may run only when a PKI is there to
    // make new ones.
    if (argc == 4) {
      writeVerifySeeds(argv[3]);
      writeVerdictSeeds(samples, argv[3]);
      writeVerifiedReadSeeds(samples, argv[3]);
    }
  } catch (const std::exception& error) {
    std::cerr << "ek_fuzz_seeds: " << error.what() << "\n";
    // 1 is a failure on the way, where seeds written before it stay on disk; 2 above is a wrong
    // call, where nothing has been touched.
    return 1;
  }
  return 0;
}

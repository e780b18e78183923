// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CardBytes.h"
#include "CardOnlyReader.h"
#include "FailingAllocator.h"
#include "card/Application.h"
#include "card/RegistrationRecords.h"
#include "eKestrelAPI.h"
#include "platform/Pcsc.h"
#include "reader/Reader.h"

using namespace cardtest;

namespace {

// A card holding one file, answered without allocating, so that every allocation that fails is
// one of the card layer or the exchange below it.
class OneFileReader : public CardOnlyReader {
 public:
  // Makes one allocation after another fail while a file is read, re-encoded or parsed, and checks
  // how the failure reaches the caller: as an exception, as a bad format result or as false. The
  // loops raise the index of the failing allocation until a run is no longer struck, and that run
  // must succeed. OneFileReader supplies the file in small pieces and keeps only a reference to
  // it, so the file must outlive the reader.
  explicit OneFileReader(const ByteVector& file)
      : CardOnlyReader("One File Reader", pcsc::kProtocolT1), file_(file) {}

  int32_t transmit(const byte* command, pcsc::Dword, byte* response,
                   pcsc::Dword* capacity) override {
    size_t n = 0;
    if (command[1] == 0xA4) {
      // The size goes in high byte first, and the file identifier is echoed from the command. A
      // local array keeps this answer off the heap.
      const byte fcp[16] = {0x62, 0x0E, 0x80, 0x02, static_cast<byte>(file_.size() >> 8),
                            static_cast<byte>(file_.size()), 0x82, 0x01, 0x01, 0x83, 0x02,
                            command[5], command[6], 0x8A, 0x01, 0x05};
      std::memcpy(response, fcp, sizeof fcp);
      n = sizeof fcp;
    } else {
      // The offset follows 54 02 in the command, high byte first: 00 C8 asks for the bytes from
      // 200 on.
      const size_t offset = size_t{command[7]} << 8 | command[8];
      // The subtraction wraps if the offset lies past the end of the file. At most 100 bytes keep
      // the length below 128, so one byte can encode it.
      const size_t count = std::min<size_t>(100, file_.size() - offset);
      response[0] = 0x53;
      response[1] = static_cast<byte>(count);
      std::memcpy(response + 2, file_.data() + offset, count);
      n = 2 + count;
    }
    response[n++] = 0x90;
    response[n++] = 0x00;
    *capacity = static_cast<pcsc::Dword>(n);
    return 0;
  }

 private:
  const ByteVector& file_;
};

// The value of 400 bytes spreads the file over at least five chunks, so allocations can fail in
// the middle of reading as well as at its start.
ByteVector largeD001() {
  return fileContent(0x71, tlv(0x81, ascii("EK-KM 4711")) + tlv(0x8C, ByteVector(400, 'M')) +
                               tlv(0xA1, tlv(0xA2, tlv(0x83, ascii("Falkenrath")))));
}

enum class Outcome { Success, BadFormat, Thrown };

// Runs read with the n-th allocation failing, for every n until one run needs no failure.
template <class Read>
std::vector<Outcome> outcomesUnderFailingAllocations(const ByteVector& file, Read read) {
  std::vector<Outcome> outcomes;
  for (int nth = 0;; ++nth) {
    // Reader and target are made before the failing scope starts, so nth counts from the read
    // itself.
    OneFileReader reader(file);
    Bytes target;
    // Stays Thrown if read throws, since the catch block below does nothing.
    Outcome outcome = Outcome::Thrown;
    bool struck = false;
    {
      FailingAllocation failing(nth);
      try {
        const int32_t result = read(reader, target);
        outcome = result == 0 ? Outcome::Success : Outcome::BadFormat;
        EXPECT_TRUE(result == 0 || result == EK_ERROR_BAD_FORMAT) << "result " << result;
      } catch (...) {
      }
      struck = FailingAllocation::struck();
    }
    // This run is not recorded, so outcomes holds one entry for each struck allocation, at the
    // index nth.
    if (!struck) {
      EXPECT_EQ(outcome, Outcome::Success) << "without a failing allocation";
      return outcomes;
    }
    outcomes.push_back(outcome);
  }
}

TEST(AllocationFailure, ReadFilePropagatesEveryFailure) {
  const ByteVector file = largeD001();
  const auto outcomes = outcomesUnderFailingAllocations(
      file, [](Reader& reader, Bytes& target) { return readFile(reader, 0xD001, target); });
  // With no entries the loop below would pass without checking anything.
  ASSERT_FALSE(outcomes.empty());
  for (size_t nth = 0; nth < outcomes.size(); ++nth) {
    EXPECT_EQ(outcomes[nth], Outcome::Thrown) << "allocation " << nth;
  }
}

TEST(AllocationFailure, ReEncodingTurnsFailuresIntoBadFormat) {
  const ByteVector file = largeD001();
  for (auto read : {readTwoObjects, readFirstObjectValue}) {
    // readFirstObjectValue wants a leading 30, while the D001 file starts with 78 and would be
    // refused without any failure. The conditional makes a copy whose life the reference extends
    // through the loop body, long enough for the readers that refer to it.
    const ByteVector& content = read == readTwoObjects ? file : tlv(0x30, ByteVector(400, 7));
    const auto outcomes = outcomesUnderFailingAllocations(
        content, [read](Reader& reader, Bytes& target) { return read(reader, 0xD001, target); });
    // Failures while the file is read propagate; failures while it is re-encoded become 11.
    EXPECT_EQ(outcomes.front(), Outcome::Thrown);
    // Reading comes first and re-encoding last, which fixes both ends of the list; where one gives
    // way to the other is left open.
    EXPECT_EQ(outcomes.back(), Outcome::BadFormat);
  }
}

// Parses the file with each allocation in turn failing: a parse hit by a failure returns false,
// and the first run without one accepts the file.
template <typename Record>
void expectEveryFailingAllocationRejected(const ByteVector& file, const char* what) {
  for (int nth = 0;; ++nth) {
    Bytes content = toBytes(file);
    Record record;
    bool accepted = false;
    bool struck = false;
    {
      FailingAllocation failing(nth);
      // No try block here: an exception that escapes parse fails the test.
      accepted = record.parse(content);
      struck = FailingAllocation::struck();
    }
    if (!struck) {
      EXPECT_TRUE(accepted) << what;
      return;
    }
    EXPECT_FALSE(accepted) << what << " allocation " << nth;
  }
}

TEST(AllocationFailure, ParseReportsFailuresAsFalse) {
  expectEveryFailingAllocationRejected<FileD001Record>(largeD001(), "D001");
  const ByteVector persons = fileContent(
      0x72, tlv(0xA1, tlv(0xA7, tlv(0x83, ascii("Brandvogel")) + tlv(0x85, ascii("Lindenallee")))));
  expectEveryFailingAllocationRejected<FileD011Record>(persons, "D011");
}

}  // namespace

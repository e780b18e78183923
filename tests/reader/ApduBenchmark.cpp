// SPDX-License-Identifier: Apache-2.0
// Prints what one exchange costs (both 64 KiB blocks are zeroed every time) and what listing
// readers costs over the fake PC/SC; a benchmark, not a test.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "fakepcsc/FakePcsc.h"
#include "platform/Pcsc.h"
#include "reader/APDU.h"
#include "reader/PcscReader.h"
#include "reader/ReaderList.h"

namespace {

// Answers 61 xx once for every command that is not GET RESPONSE when chained, else data + 90 00.
class FixedAnswerApdu : public APDU {
 public:
  explicit FixedAnswerApdu(bool chained) : chained_(chained) { protocol_ = chained ? 1 : 2; }

  int32_t transmit(const byte* command, pcsc::Dword, byte* response,
                   pcsc::Dword* capacity) override {
    if (chained_ && command[1] != 0xC0) {
      response[0] = 0x61;
      response[1] = 0x00;
      *capacity = 2;
      return 0;
    }
    for (int i = 0; i < 256; ++i) response[i] = static_cast<byte>(i);
    response[256] = 0x90;
    response[257] = 0x00;
    *capacity = 258;
    return 0;
  }

 private:
  bool chained_;
};

void readBinary(benchmark::State& state, bool chained) {
  FixedAnswerApdu apdu(chained);
  const byte offset[4] = {0x54, 0x02, 0x00, 0x00};
  for (auto _ : state) {
    int32_t length = 256;
    benchmark::DoNotOptimize(apdu.transceive(0x00, 0xB1, 0x00, 0x00, 4, offset, &length, nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}

void BM_ReadBinaryT1(benchmark::State& state) { readBinary(state, false); }
void BM_ReadBinaryT0WithGetResponse(benchmark::State& state) { readBinary(state, true); }

void BM_ListReaders(benchmark::State& state) {
  fakepcsc::reset();
  for (int64_t i = 0; i < state.range(0); ++i) fakepcsc::addReader("Reader " + std::to_string(i));
  for (auto _ : state) {
    ReaderList list;
    benchmark::DoNotOptimize(list.enumerate(kAllReaderKinds));
  }
  state.counters["bytes_per_reader"] =
      static_cast<double>(sizeof(PcscReader) + 2 * APDU::kBlockSize);
  fakepcsc::reset();
}

BENCHMARK(BM_ReadBinaryT1);
BENCHMARK(BM_ReadBinaryT0WithGetResponse);
BENCHMARK(BM_ListReaders)->Arg(1)->Arg(4)->Arg(17);

}  // namespace

BENCHMARK_MAIN();

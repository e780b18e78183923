// SPDX-License-Identifier: Apache-2.0
// A stand-in for libFuzzer where it cannot run (the Windows builds, under Wine): every input of
// the corpora once, then a fixed number of mutated inputs, each made by the harness's own
// mutator from a corpus input. Deterministic: the same corpora and counts give the same runs.
// A failed check aborts, as under libFuzzer.
//
//   fuzz_HARNESS_replay [-runs=N] [-seed=S] FILE|FOLDER...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

namespace {

namespace fs = std::filesystem;
using Input = std::vector<uint8_t>;

constexpr size_t kMaxInput = 1 << 20;

std::minstd_rand random;

size_t below(size_t bound) { return bound == 0 ? 0 : random() % bound; }

// What libFuzzer's mutations do in small: flip a bit, set a byte, insert, erase, repeat a run.
size_t mutateBytes(uint8_t* data, size_t size, size_t maxSize) {
  switch (below(5)) {
    case 0:
      if (size > 0) data[below(size)] ^= static_cast<uint8_t>(1u << below(8));
      return size;
    case 1:
      if (size > 0) data[below(size)] = static_cast<uint8_t>(random());
      return size;
    case 2: {
      if (size >= maxSize) return size;
      const size_t at = below(size + 1);
      std::memmove(data + at + 1, data + at, size - at);
      data[at] = static_cast<uint8_t>(random());
      return size + 1;
    }
    case 3: {
      if (size == 0) return size;
      const size_t at = below(size);
      std::memmove(data + at, data + at + 1, size - at - 1);
      return size - 1;
    }
    default: {
      if (size == 0 || size >= maxSize) return size;
      const size_t from = below(size), count = 1 + below(std::min(size - from, maxSize - size));
      const size_t at = below(size + 1);
      Input run(data + from, data + from + count);
      std::memmove(data + at + count, data + at, size - at);
      std::memcpy(data + at, run.data(), count);
      return size + count;
    }
  }
}

Input readInput(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void collect(const fs::path& path, std::vector<Input>& inputs) {
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) inputs.push_back(readInput(file));
  } else {
    inputs.push_back(readInput(path));
  }
}

}  // namespace

// The harness's mutator changes parts of an input with this, as libFuzzer's would.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) {
  const size_t rounds = 1 + below(4);
  for (size_t i = 0; i < rounds; ++i) size = mutateBytes(data, size, maxSize);
  return size;
}

int main(int argc, char** argv) {
  long runs = 0;
  unsigned seed = 1;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
    } else if (std::strncmp(argv[i], "-seed=", 6) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 6, nullptr, 10));
    } else {
      collect(argv[i], corpus);
    }
  }
  random.seed(seed);
  for (const Input& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  if (corpus.empty()) corpus.emplace_back();
  for (long run = 0; run < runs; ++run) {
    Input input = corpus[below(corpus.size())];
    const size_t size = input.size();
    input.resize(std::max(kMaxInput / 16, size + 4096));
    input.resize(LLVMFuzzerCustomMutator(input.data(), size, input.size(), static_cast<unsigned>(random())));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("replayed %zu inputs and %ld mutated ones without a failed check\n", corpus.size(), runs);
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// How long eKestrelVerify takes to load anchor files a hostile or careless user may hand it, and
// what one check costs with many anchors. Prints figures, asserts nothing.
//
//   ekestrel_anchor_bench [PKI_DIR [MIB...]]
//
// PKI_DIR is the test PKI of tests/verify/make-test-pki.sh (the build's test-pki by default);
// MIB the sizes of the files of BEGIN lines to load (default 1 2 16).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eKestrelVerify.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s is missing: run the test fixture verify.pki first\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Loads one file into a new trust set; the time, the status and the number added.
void timeLoad(const char* what, const std::string& path, size_t bytes) {
  EkvTrust* trust = nullptr;
  ekvTrustCreate(&trust);
  int32_t added = 0;
  const Clock::time_point start = Clock::now();
  const int32_t status = ekvTrustAddPath(trust, path.c_str(), &added);
  const double seconds = secondsSince(start);
  std::printf("load %-44s %9.2f MiB  %8.3f s  status %d, %d anchors\n", what,
              static_cast<double>(bytes) / (1024 * 1024), seconds, status, added);
  ekvTrustFree(trust);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The value of a DER SEQUENCE, as the card's C-file holds it.
Bytes sequenceValue(const Bytes& der) {
  const size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
  return Bytes(der.begin() + static_cast<std::ptrdiff_t>(header), der.end());
}

// Anchors in a folder of files of 3,000 each (one file of 12,000 would pass the size limit).
void timeChecks(const std::string& pki, int anchorCount) {
  const std::string unrelated = readText(pki + "/other-root.pem");
  const std::string folder = pki + "/bench-many-anchors";
  std::filesystem::create_directories(folder);
  constexpr int kPerFile = 3000;
  size_t bytes = 0;
  for (int file = 0; file * kPerFile < anchorCount; ++file) {
    std::string text;
    for (int i = file * kPerFile; i < anchorCount && i < (file + 1) * kPerFile; ++i) {
      text += i == 0 ? readText(pki + "/root.pem") : unrelated;
    }
    writeText(folder + "/" + std::to_string(file) + ".pem", text);
    bytes += text.size();
  }

  EkvTrust* trust = nullptr;
  ekvTrustCreate(&trust);
  int32_t added = 0;
  Clock::time_point start = Clock::now();
  ekvTrustAddPath(trust, folder.c_str(), &added);
  std::printf("load %d anchors (%.2f MiB of PEM in a folder)      %8.3f s\n", added,
              static_cast<double>(bytes) / (1024 * 1024), secondsSince(start));

  const Bytes data = bytesOf(readText(pki + "/data.bin"));
  const Bytes signature = bytesOf(readText(pki + "/sig-pkcs1-sha256.bin"));
  const Bytes certificate = sequenceValue(bytesOf(readText(pki + "/rsa2048.der")));
  constexpr int kChecks = 10;
  EkvResult result;
  start = Clock::now();
  for (int i = 0; i < kChecks; ++i) {
    ekvVerify(data.data(), static_cast<int32_t>(data.size()), signature.data(),
              static_cast<int32_t>(signature.size()), certificate.data(),
              static_cast<int32_t>(certificate.size()), trust, &result);
  }
  std::printf("check against %d anchors                            %8.4f s per check (%s, %s)\n",
              added, secondsSince(start) / kChecks, ekvSignatureWord(result.signature),
              ekvChainWord(result.chain));
  ekvTrustFree(trust);
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pki = argc > 1 ? argv[1] : EKV_TEST_PKI_DIR;
  std::vector<double> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {1, 2, 16};

  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string certificate = readText(pki + "/root.pem");
  const std::string path = pki + "/bench-begin-lines.pem";
  for (double mib : sizes) {
    const size_t size = static_cast<size_t>(mib * 1024 * 1024);
    std::string lines;
    lines.reserve(size);
    while (lines.size() + begin.size() <= size) lines += begin;
    writeText(path, lines);
    timeLoad("BEGIN lines", path, lines.size());
    // The same with one certificate after them: every BEGIN line then has an END after it.
    const size_t keep = size >= certificate.size() ? (size - certificate.size()) / begin.size() : 0;
    lines.resize(keep * begin.size());
    lines += certificate;
    writeText(path, lines);
    timeLoad("BEGIN lines, then one certificate", path, lines.size());
  }
  std::remove(path.c_str());
  timeChecks(pki, 12000);
  return 0;
}

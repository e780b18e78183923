// SPDX-License-Identifier: Apache-2.0
// What callers see of the two exchange blocks: every byte past the encoded unit in the command
// block, and past the received answer in the response block, reads as zero after every command,
// failed transmissions included (the platform may have written anywhere into the block before it
// failed). A few thousand random commands over a transmit that answers at random check this byte
// by byte, at every transmission and after every command.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/Pcsc.h"
#include "reader/APDU.h"

namespace {

constexpr int32_t kBlock = APDU::kBlockSize;
constexpr uint32_t kSeed = 20261223;
constexpr int32_t kCommands = 3000;

// The first non-zero byte in block[from, kBlock), or -1.
int32_t firstNonZero(const byte* block, int32_t from) {
  for (int32_t i = from < 0 ? 0 : from; i < kBlock; ++i) {
    if (block[i] != 0) return i;
  }
  return -1;
}

class RandomCard : public APDU {
 public:
  explicit RandomCard(std::mt19937& random) : random_(random) {}

  void setProtocol(uint32_t protocol) { protocol_ = protocol; }
  int32_t transmissions() const { return transmissions_; }
  int32_t failures() const { return failures_; }
  // The length of the last answer that arrived whole, with its status word; -1 after a failure.
  int64_t lastReceived() const { return lastReceived_; }

  int32_t transmit(const byte* command, pcsc::Dword commandLength, byte* response,
                   pcsc::Dword* responseCapacity) override {
    ++transmissions_;
    const int32_t sent = static_cast<int32_t>(commandLength);
    const int32_t dirtyCommand = firstNonZero(command, sent);
    EXPECT_EQ(dirtyCommand, -1) << "command block byte " << dirtyCommand << " past the unit of "
                                << sent << " bytes, transmission " << transmissions_;
    const int32_t dirtyResponse = firstNonZero(response, 0);
    EXPECT_EQ(dirtyResponse, -1) << "response block byte " << dirtyResponse
                                 << " left from before, transmission " << transmissions_;
    return answer(response, responseCapacity);
  }

 private:
  int32_t pick(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }

  void scribble(byte* block, int32_t count) {
    for (int32_t i = 0; i < count; ++i) block[i] = static_cast<byte>(pick(1, 255));
  }

  int32_t answer(byte* response, pcsc::Dword* received) {
    const int32_t kind = pick(0, 99);
    if (kind < 12) {
      // A failure after writing any amount, up to the whole block.
      ++failures_;
      lastReceived_ = -1;
      scribble(response, pick(0, 3) == 0 ? kBlock : pick(0, 700));
      *received = static_cast<pcsc::Dword>(pick(0, kBlock));
      const int32_t results[] = {pcsc::kWarnRemovedCard, pcsc::kNotTransacted, pcsc::kNoService,
                                 pcsc::kReaderUnavailable};
      return results[pick(0, 3)];
    }
    if (kind < 16) {
      // Less than a status word, or more than the room: failures of the exchange as well.
      ++failures_;
      lastReceived_ = -1;
      const int32_t count = pick(0, 1);
      scribble(response, count);
      *received = kind < 14 ? static_cast<pcsc::Dword>(count) : static_cast<pcsc::Dword>(kBlock + 1);
      return 0;
    }
    const int32_t data = pick(0, 9) == 0 ? pick(0, kBlock - 2) : pick(0, 300);
    scribble(response, data);
    const int32_t word = pick(0, 9);
    byte sw1 = 0x90, sw2 = 0x00;
    if (word == 0) sw1 = 0x62, sw2 = 0x82;
    if (word == 1 || word == 2) sw1 = 0x61, sw2 = static_cast<byte>(pick(0, 255));
    if (word == 3) sw1 = 0x6C, sw2 = static_cast<byte>(pick(0, 255));
    if (word == 4) sw1 = 0x6A, sw2 = 0x82;
    response[data] = sw1;
    response[data + 1] = sw2;
    *received = static_cast<pcsc::Dword>(data + 2);
    lastReceived_ = data + 2;
    return 0;
  }

  std::mt19937& random_;
  int32_t transmissions_ = 0;
  int32_t failures_ = 0;
  int64_t lastReceived_ = -1;
};

TEST(ExchangeBlocksTest, BytesPastTheUnitAndTheAnswerReadAsZero) {
  std::mt19937 random(kSeed);
  RandomCard card(random);
  std::vector<byte> data(APDU::kMaxCommandData);
  for (byte& b : data) b = static_cast<byte>(random() % 255 + 1);
  auto pick = [&random](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };

  for (int32_t i = 0; i < kCommands; ++i) {
    SCOPED_TRACE("command " + std::to_string(i) + " of seed " + std::to_string(kSeed));
    card.setProtocol(static_cast<uint32_t>(pick(1, 2)));
    const int32_t lc = pick(0, 3) == 0 ? pick(0, APDU::kMaxCommandData) : pick(0, 300);
    int32_t length = pick(0, 3) == 0 ? pick(1, kBlock) : 256;
    byte out[300];
    byte* target = pick(0, 1) == 0 ? nullptr : out;
    if (target != nullptr && length > static_cast<int32_t>(sizeof out)) length = sizeof out;
    switch (pick(0, 2)) {
      case 0:
        card.send(0x00, 0xD6, 0x00, 0x00, lc == 0 ? 1 : lc, data.data());
        break;
      case 1:
        card.transceive(0x00, 0xB1, 0x00, 0x00, lc, data.data(), &length, target);
        break;
      default:
        card.receive(0x00, 0xB0, 0x00, 0x00, &length, target);
        break;
    }
    // After a failure the whole block counts as received; otherwise nothing past the answer.
    const int64_t received = card.lastReceived();
    if (received >= 0) {
      EXPECT_EQ(card.responseLength(), received - 2);
      const int32_t dirty = firstNonZero(card.response(), static_cast<int32_t>(received));
      EXPECT_EQ(dirty, -1) << "response byte " << dirty << " past an answer of " << received;
    } else {
      EXPECT_EQ(card.responseLength(), kBlock - 2);
    }
  }
  std::cout << card.transmissions() << " transmissions, " << card.failures() << " failed"
            << std::endl;
  EXPECT_GT(card.failures(), kCommands / 20) << "too few failures to tell anything";
}

}  // namespace

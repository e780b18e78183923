// SPDX-License-Identifier: Apache-2.0
#pragma once

// The vpcd side of the card program's connection, for tests without pcscd: listens on
// 127.0.0.1 and speaks the same framing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace stacktest {

class FakeVpcd {
 public:
  // Port 0 picks a free one.
  explicit FakeVpcd(uint16_t port = 0);
  ~FakeVpcd();
  FakeVpcd(const FakeVpcd&) = delete;
  FakeVpcd& operator=(const FakeVpcd&) = delete;

  uint16_t port() const { return port_; }
  bool accept(std::chrono::milliseconds wait = std::chrono::seconds(5));
  bool send(const std::vector<uint8_t>& message);
  // One message; nullopt once the card program closed the connection (then closed() is true)
  // or when nothing arrived in time.
  std::optional<std::vector<uint8_t>> receive(
      std::chrono::milliseconds wait = std::chrono::seconds(5));
  bool closed() const { return closed_; }
  void closeClient();
  // Also resets connections not yet accepted, so that no card program waits on one forever.
  void closeAll();

 private:
  bool readExactly(uint8_t* target, size_t count, std::chrono::steady_clock::time_point deadline);

  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  bool closed_ = false;
};

}  // namespace stacktest

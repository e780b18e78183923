// SPDX-License-Identifier: Apache-2.0
#pragma once

// The card program's end of a vpcd connection: a TCP client on 127.0.0.1, every message framed
// by a 2-byte big-endian length.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "cardsim/SimulatedCard.h"

namespace vcard {

using cardsim::ByteVector;

class VpcdLink {
 public:
  VpcdLink() = default;
  ~VpcdLink() { close(); }
  VpcdLink(VpcdLink&& other) noexcept;
  VpcdLink& operator=(VpcdLink&& other) noexcept;
  VpcdLink(const VpcdLink&) = delete;
  VpcdLink& operator=(const VpcdLink&) = delete;

  // Connects to vpcd on 127.0.0.1:port, retrying while nothing listens there (vpcd opens its
  // port only once pcscd has loaded the driver). Gives up at the timeout or when `stopRequested`
  // turns true; on failure the link stays closed and `error` says why.
  // `tuneTcp` false leaves Nagle and delayed acknowledgements on, for measurements only.
  bool connect(uint16_t port, std::chrono::milliseconds timeout, bool tuneTcp,
               const volatile std::sig_atomic_t* stopRequested, std::string& error);

  bool isOpen() const { return socket_ >= 0; }
  int socket() const { return socket_; }

  // True when a message (or the end of the connection) arrives within the time; false when
  // the time passed quietly.
  bool waitForMessage(std::chrono::milliseconds wait);
  // One whole message; false once vpcd closed the connection or it broke.
  bool receive(ByteVector& message);
  // One whole message in a single write; false when it cannot be framed or sent.
  bool send(const ByteVector& message);
  void close();

 private:
  bool receiveExactly(uint8_t* target, size_t count);

  int socket_ = -1;
  bool tuneTcp_ = true;
};

}  // namespace vcard

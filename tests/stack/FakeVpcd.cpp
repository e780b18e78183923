// SPDX-License-Identifier: Apache-2.0
#include "FakeVpcd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace stacktest {

namespace {

// Takes a deadline, not a duration, so that several waits can share one time limit. Once it has
// passed the timeout is 0, because a negative one would make poll wait forever; bytes already
// there still count. A hang-up also makes this true, and the recv that follows tells the
// difference.
bool readable(int socket, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 1;
}

}  // namespace

FakeVpcd::FakeVpcd(uint16_t port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // With port 0 the system picks the port at bind, and getsockname writes it back into address for
  // port_. The destructor does not run when a constructor throws, hence the close here.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = ntohs(address.sin_port);
}

FakeVpcd::~FakeVpcd() { closeAll(); }

// Drops the previous client first, so one connection is served at a time. After closeAll it
// returns false without waiting.
bool FakeVpcd::accept(std::chrono::milliseconds wait) {
  closeClient();
  if (listener_ < 0) return false;
  if (!readable(listener_, std::chrono::steady_clock::now() + wait)) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  closed_ = false;
  return client_ >= 0;
}

// A frame is the length in two bytes, high byte first, then the message: a three-byte message
// starts with 00 03. MSG_NOSIGNAL turns a closed peer into false instead of a SIGPIPE that would
// end the test process.
bool FakeVpcd::send(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> frame = {static_cast<uint8_t>(message.size() >> 8),
                                static_cast<uint8_t>(message.size())};
  frame.insert(frame.end(), message.begin(), message.end());
  return ::send(client_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(frame.size());
}

bool FakeVpcd::readExactly(uint8_t* target, size_t count,
                           std::chrono::steady_clock::time_point deadline) {
  while (count > 0) {
    if (!readable(client_, deadline)) return false;
    // TCP may deliver a message in pieces, so reading goes on until count is used up. A timeout
    // leaves closed_ as it was.
    const ssize_t got = recv(client_, target, count, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    target += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::vector<uint8_t>> FakeVpcd::receive(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  uint8_t header[2];
  if (client_ < 0 || !readExactly(header, 2, deadline)) return std::nullopt;
  // A header of 00 00 yields an empty message, not nullopt, since readExactly succeeds at once for
  // a count of 0.
  std::vector<uint8_t> message(static_cast<size_t>(header[0] << 8 | header[1]));
  if (!readExactly(message.data(), message.size(), deadline)) return std::nullopt;
  return message;
}

void FakeVpcd::closeClient() {
  if (client_ >= 0) close(client_);
  // The -1 makes a second call harmless, as when the destructor follows closeAll.
  client_ = -1;
}

void FakeVpcd::closeAll() {
  closeClient();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

}  // namespace stacktest

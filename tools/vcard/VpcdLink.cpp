// SPDX-License-Identifier: Apache-2.0
#include "vcard/VpcdLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace vcard {

namespace {

// Carries whole messages over a TCP connection to vpcd on the loopback address. connect retries
// until the port answers; receive and send then add and strip the 2-byte length, looping over
// partial transfers so that callers never see a fragment. A socket_ of -1 means closed, and the
// object owns the descriptor otherwise. After a failed receive or send the stream may stand in the
// middle of a message, so the link is of no further use until it is connected again.
constexpr std::chrono::milliseconds kConnectRetryPause{10};
// The largest length that the two header bytes can hold.
constexpr size_t kMaxMessageSize = 0xFFFF;

void setTcpOption(int socket, int option) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, option, &on, sizeof on);
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
VpcdLink::VpcdLink(VpcdLink&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), tuneTcp_(other.tuneTcp_) {}

VpcdLink& VpcdLink::operator=(VpcdLink&& other) noexcept {
  // Without this test a self-move would close the socket it is meant to keep.
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
    tuneTcp_ = other.tuneTcp_;
  }
  return *this;
}

bool VpcdLink::connect(uint16_t port, std::chrono::milliseconds timeout, bool tuneTcp,
                       const volatile std::sig_atomic_t* stopRequested, std::string& error) {
  close();
  tuneTcp_ = tuneTcp;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int lastError = 0;
  // A null stopRequested means that only the timeout ends the retries.
  while (!(stopRequested && *stopRequested)) {
    // Each attempt gets a new socket, since the state of one whose connect failed is unspecified.
    const int candidate = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (candidate < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    if (::connect(candidate, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      socket_ = candidate;
      // vpcd writes each message in two parts; without these every exchange waits for the
      // delayed acknowledgement.
      if (tuneTcp_) setTcpOption(socket_, TCP_NODELAY);
      return true;
    }
    // Saved before the close below, which may change errno.
    lastError = errno;
    ::close(candidate);
    // Checked after the attempt, so a timeout of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kConnectRetryPause);
  }
  error = "no vpcd on 127.0.0.1:" + std::to_string(port) +
          (lastError ? std::string(" (") + std::strerror(lastError) + ")" : std::string());
  return false;
}

bool VpcdLink::receiveExactly(uint8_t* target, size_t count) {
  while (count > 0) {
    // Linux clears quick acknowledgement after a while, so it is asked for again each time.
    if (tuneTcp_) setTcpOption(socket_, TCP_QUICKACK);
    const ssize_t got = ::recv(socket_, target, count, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the orderly end of the connection, a negative value an error; bytes already read are
    // given up in both cases.
    if (got <= 0) return false;
    target += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool VpcdLink::waitForMessage(std::chrono::milliseconds wait) {
  if (socket_ < 0) return true;  // receive() then reports the closed link
  pollfd watched{socket_, POLLIN, 0};
  // A negative timeout would make poll wait forever, so it becomes 0.
  const int ready = ::poll(&watched, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
  return ready != 0;  // an error (a signal, too) lets receive() decide
}

bool VpcdLink::receive(ByteVector& message) {
  if (socket_ < 0) return false;
  uint8_t header[2];
  if (!receiveExactly(header, sizeof header)) return false;
  // The header bytes 01 05 give 1 * 256 + 5 = 261 bytes to read.
  message.assign(static_cast<size_t>(header[0]) << 8 | header[1], 0);
  return message.empty() || receiveExactly(message.data(), message.size());
}

bool VpcdLink::send(const ByteVector& message) {
  if (socket_ < 0 || message.size() > kMaxMessageSize) return false;
  ByteVector frame;
  frame.reserve(message.size() + 2);
  frame.push_back(static_cast<uint8_t>(message.size() >> 8));
  frame.push_back(static_cast<uint8_t>(message.size()));
  frame.insert(frame.end(), message.begin(), message.end());
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the process.
    const ssize_t done = ::send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<size_t>(done);
  }
  return true;
}

void VpcdLink::close() {
  // Setting -1 makes a second call harmless, such as the destructor's after an explicit close.
  if (socket_ >= 0) ::close(std::exchange(socket_, -1));
}

}  // namespace vcard

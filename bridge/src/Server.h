// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bridge's network side (Boost.Beast): listens on loopback, bounds the connections, reads
// each request within its limits and time, answers through the Api, runs card operations on the
// card worker, and sends the watch's events to every WebSocket.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Api.h"
#include "CardService.h"
#include "CardWorker.h"
#include "Settings.h"

namespace ekbridge {

class EventSession;

class Server {
 public:
  Server(boost::asio::io_context& io, Settings settings, CardService& cards, LogFunction log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every listen address on the port (the first one picks it when the port is 0), writes
  // the port file, starts accepting and watching. Empty on success, else why not.
  std::string start();
  uint16_t port() const { return port_; }
  // Stops accepting and watching; open connections end with the io_context.
  void stop();

  // For the sessions (network thread only).
  const Api& api() const { return *api_; }
  const Limits& limits() const { return settings_.limits; }
  CardWorker& worker() { return worker_; }
  boost::asio::io_context& io() { return io_; }
  const LogFunction& log() const { return log_; }
  void subscribe(const std::shared_ptr<EventSession>& session);
  // Forgets the event sessions that have ended.
  void unsubscribe();
  // One more or one fewer open connection.
  void opened() { ++connections_; }
  void closed() { --connections_; }

 private:
  std::string bind(const std::string& address);
  void accept(boost::asio::ip::tcp::acceptor& acceptor);
  void watchCards();
  void broadcast(std::string event);
  std::string readEvent(const std::string& reader, const CardAnswer& answer) const;

  boost::asio::io_context& io_;
  Settings settings_;
  CardService& cards_;
  LogFunction log_;
  uint16_t port_ = 0;
  std::unique_ptr<Api> api_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  size_t connections_ = 0;
  std::vector<std::weak_ptr<EventSession>> subscribers_;
  std::atomic<size_t> subscriberCount_{0};  // read by the watch's thread
  CardWorker worker_;
  std::atomic<bool> stopping_{false};
  std::thread watchThread_;
};

}  // namespace ekbridge

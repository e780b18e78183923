// SPDX-License-Identifier: Apache-2.0
#include "Server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

#include "JsonText.h"

namespace ekbridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Counts the connection as open for as long as its session lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(Server& server) : server_(server) { server_.opened(); }
  ~ConnectionSlot() { server_.closed(); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  Server& server_;
};

}  // namespace

// One WebSocket of the event stream: sends the events in order, reads only to notice the close.
class EventSession : public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(tcp::socket socket, Server& server)
      : socket_(std::move(socket)), server_(server), slot_(server) {}
  ~EventSession() {
    Server& server = server_;
    // The clean-up is posted because the last reference may go while broadcast walks the
    // subscriber list, and erasing there would break that loop. The handler captures the server,
    // not this session, which no longer exists when it runs; by then the session's weak pointer
    // has expired, which is how unsubscribe finds it.
    net::post(server.io(), [&server] { server.unsubscribe(); });
  }

  void start(Request request) {
    // The WebSocket time-outs set below take over; a deadline on the stream underneath would cut
    // off a quiet event stream.
    beast::get_lowest_layer(socket_).expires_never();
    websocket::stream_base::timeout timeout =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeout.handshake_timeout = server_.limits().requestTimeout;
    timeout.idle_timeout = server_.limits().socketIdleTimeout;
    // Pings go out on a quiet connection, so a client that answers them stays connected past the
    // idle time-out, while one that has vanished is dropped.
    timeout.keep_alive_pings = true;
    socket_.set_option(timeout);
    socket_.read_message_max(server_.limits().messageBytes);
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::vary, "Origin");
    }));
    // Subscribed before the handshake's answer goes out, so that every event after the client's
    // handshake reaches it: the events wait in the queue until the handshake is done.
    server_.subscribe(shared_from_this());
    socket_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->accepted_ = true;
      if (!self->queue_.empty()) self->write();
      self->read();
    });
  }

  // Runs on the network thread, through broadcast. The event being written stays in the queue
  // until it is done and counts towards the limit: were the limit 4, one in writing and three
  // waiting fill it, and the next event closes the stream.
  void send(const std::shared_ptr<const std::string>& event) {
    if (closing_) return;
    if (queue_.size() >= server_.limits().queuedEvents) {
      server_.log()("closed an event stream that did not keep up");
      closing_ = true;
      // Closing the socket makes the outstanding read and write fail, and their handlers then let
      // go of the session. The queue is not cleared here, as a write in progress still uses its
      // front.
      beast::get_lowest_layer(socket_).close();
      return;
    }
    queue_.push_back(event);
    // A WebSocket stream allows one write at a time. A size of 1 after the push means none is
    // running; otherwise the handler of the running write goes on to this event.
    if (accepted_ && queue_.size() == 1) write();
  }

 private:
  // A read has to be pending all the time, because Beast handles close, ping and pong frames only
  // while reading. What the client sends is thrown away.
  void read() {
    socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return;  // closed, timed out or too large: the session ends
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write() {
    socket_.text(true);
    // The buffer only points into the front string, so the event is popped in the handler, not
    // before.
    socket_.async_write(net::buffer(*queue_.front()),
                        [self = shared_from_this()](beast::error_code error, size_t) {
                          if (error) return;
                          self->queue_.pop_front();
                          if (!self->queue_.empty()) self->write();
                        });
  }

  websocket::stream<beast::tcp_stream> socket_;
  Server& server_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool closing_ = false;
  bool accepted_ = false;  // the handshake is done: events may be written
};

namespace {

// One HTTP connection: requests one after the other, each within the limits and the time-out.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Server& server)
      : stream_(std::move(socket)), server_(server), slot_(std::make_unique<ConnectionSlot>(server)) {}

  void read() {
    // A parser serves one message, so each request gets a new one. buffer_ is kept across
    // requests, since it may already hold the start of the next.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_.limits().headerBytes));
    parser_->body_limit(server_.limits().bodyBytes);
    // One deadline covers both the wait for the next request and its reading, so an idle
    // kept-alive connection ends by it too.
    stream_.expires_after(server_.limits().requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) {
                       self->onRead(error);
                     });
  }

 private:
  void onRead(beast::error_code error) {
    if (error == http::error::end_of_stream) return close();
    if (error == beast::error::timeout) {
      server_.log()("closed a slow or idle connection");
      return;  // the stream closed the socket
    }
    if (error == http::error::header_limit) {
      return write(server_.api().refusedRequest(
          431, "the request line and headers are longer than " +
                   std::to_string(server_.limits().headerBytes) + " bytes"));
    }
    if (error == http::error::body_limit) {
      return write(server_.api().refusedRequest(
          413, "the body is longer than " + std::to_string(server_.limits().bodyBytes) + " bytes"));
    }
    // Nobody is left to answer. Returning drops the last reference, which ends the session and
    // frees its slot.
    if (error == net::error::eof || error == net::error::connection_reset ||
        error == net::error::operation_aborted) {
      return;
    }
    if (error) {
      return write(server_.api().refusedRequest(400, "a malformed request: " + error.message()));
    }
    Request request = parser_->release();
    // Three outcomes: an upgrade to the event stream, a reply that is ready now, or a card job for
    // the worker.
    Routed routed = server_.api().route(request);
    if (routed.webSocket) {
      auto session = std::make_shared<EventSession>(stream_.release_socket(), server_);
      // Both slots count for a moment, but on the network thread no accept handler runs in
      // between.
      slot_.reset();  // the event session counts itself
      session->start(std::move(request));
      return;
    }
    if (routed.reply) return write(std::move(*routed.reply));
    stream_.expires_never();  // the card takes its time; the worker answers
    auto self = shared_from_this();
    // The job runs on the worker's thread, and its response is posted back because the stream is
    // used on the network thread only. No read or write is pending meanwhile, so the captured self
    // is what keeps the session alive.
    const bool started = server_.worker().tryRun([self, job = std::move(routed.cardJob)] {
      Response response = job();
      net::post(self->server_.io(), [self, response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    });
    if (!started) write(server_.api().busy(request));
  }

  void write(Response response) {
    // async_write refers to the message until it completes, so the handler holds a share of it.
    auto held = std::make_shared<Response>(std::move(response));
    // Sets a fresh deadline for the answer, also after the card job's expires_never.
    stream_.expires_after(server_.limits().requestTimeout);
    http::async_write(stream_, *held,
                      [self = shared_from_this(), held](beast::error_code error, size_t) {
                        if (error) return;
                        if (!held->keep_alive()) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    // Only the sending side is shut, so the client still receives the end of the answer. The
    // socket itself closes with the session.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  Server& server_;
  std::unique_ptr<ConnectionSlot> slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// The number is written beside the target and then renamed, so a reader of the file finds the old
// one, none, or a complete new one, but no half-written number. The inner block closes the file
// before the rename, which Windows needs.
bool writePortFile(const std::string& path, uint16_t port) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return false;
  }
  // On Windows std::rename fails when the target exists. A missing file is no error here, so the
  // result is ignored.
  std::remove(path.c_str());
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

Server::Server(net::io_context& io, Settings settings, CardService& cards, LogFunction log)
    : io_(io), settings_(std::move(settings)), cards_(cards), log_(std::move(log)) {}

Server::~Server() { stop(); }

std::string Server::bind(const std::string& address) {
  beast::error_code error;
  const net::ip::address ip = net::ip::make_address(address, error);
  if (error || !ip.is_loopback()) return "refusing to listen on " + address;
  const tcp::endpoint endpoint(ip, port_);
  auto acceptor = std::make_unique<tcp::acceptor>(io_);
  acceptor->open(endpoint.protocol(), error);
  if (!error && ip.is_v6()) acceptor->set_option(net::ip::v6_only(true), error);
  if (!error) acceptor->set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
  if (error) return "cannot listen on " + address + " port " + std::to_string(port_) + ": " +
                    error.message();
  // With port 0 the system chooses, say 50123; storing it makes the next address ask for 50123
  // too. If the first address fails, port_ is still 0 and the next one picks.
  port_ = acceptor->local_endpoint().port();
  acceptors_.push_back(std::move(acceptor));
  return "";
}

std::string Server::start() {
  port_ = settings_.port;
  std::string failures;
  for (const std::string& address : settings_.listen) {
    const std::string error = bind(address);
    // An address bind will not serve stops the start altogether. Other failures, such as a machine
    // without IPv6, are only logged as long as one address could be bound.
    if (error.rfind("refusing", 0) == 0) return error;
    if (!error.empty()) failures += (failures.empty() ? "" : "; ") + error;
  }
  if (acceptors_.empty()) return failures;
  if (!failures.empty()) log_(failures);
  // The sockets listen already, so a client that reads the file and connects before accept() runs
  // waits in the backlog.
  if (!settings_.portFile.empty() && !writePortFile(settings_.portFile, port_)) {
    return "cannot write the port file " + settings_.portFile;
  }
  // Made only now because the access policy needs the port really bound, and before accept()
  // because the sessions use it.
  api_ = std::make_unique<Api>(AccessPolicy(settings_.allowedOrigins, port_), settings_.limits,
                               cards_, log_);
  for (auto& acceptor : acceptors_) accept(*acceptor);
  watchThread_ = std::thread([this] { watchCards(); });
  return "";
}

// May run twice, by a call and again from the destructor: closing ignores errors and the thread is
// joined once. The flag comes first so that the watch loop ends; the join can still last one step
// of 500 ms or a card read in progress.
void Server::stop() {
  stopping_ = true;
  for (auto& acceptor : acceptors_) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
  if (watchThread_.joinable()) watchThread_.join();
}

// Keeps one accept pending per acceptor and renews it after an error too, so a single failed
// connection does not end the listening. The captured reference holds because acceptors_ owns each
// acceptor through a pointer.
void Server::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || stopping_) return;
    if (!error) {
      // Checked before a session exists: with a limit of 16, the 17th connection is closed without
      // an HTTP answer.
      if (connections_ >= settings_.limits.connections) {
        log_("refused a connection: " + std::to_string(connections_) + " are open already");
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<HttpSession>(std::move(socket), *this)->read();
      }
    }
    accept(acceptor);
  });
}

void Server::subscribe(const std::shared_ptr<EventSession>& session) {
  // Held weakly, so the list does not keep a finished session alive. The atomic count beside it
  // exists because the watch's thread must not touch the list.
  subscribers_.push_back(session);
  subscriberCount_ = subscribers_.size();
}

void Server::unsubscribe() {
  subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                    [](const std::weak_ptr<EventSession>& s) { return s.expired(); }),
                     subscribers_.end());
  subscriberCount_ = subscribers_.size();
}

// Called from the watch's thread; the posted handler does the sending on the network thread. All
// sessions share one copy of the text.
void Server::broadcast(std::string event) {
  auto shared = std::make_shared<const std::string>(std::move(event));
  net::post(io_, [this, shared] {
    for (const std::weak_ptr<EventSession>& subscriber : subscribers_) {
      if (auto session = subscriber.lock()) session->send(shared);
    }
  });
}

// The "read" event of a card that arrived (or its "error"), with the card's JSON as the core
// writes it.
std::string Server::readEvent(const std::string& reader, const CardAnswer& answer) const {
  if (answer.status != 0) {
    return jsonText(nlohmann::json{{"event", "error"},
                                   {"reader", reader},
                                   {"error", {{"status", cards_.statusName(answer.status)},
                                              {"text", cards_.statusText(answer.status)},
                                              {"action", answer.action}}}});
  }
  // The card's text is joined in without parsing it again, so it must be valid JSON itself. The
  // reader's name goes through jsonText for its quotes and escapes.
  return "{\"event\": \"read\", \"reader\": " + jsonText(nlohmann::json(reader)) +
         ", \"card\": " + answer.json + "}";
}

// The one watch, on its own thread. A card that arrived is read through the card worker (after
// any request's operation) once its "inserted" has gone out, and only while someone listens.
void Server::watchCards() {
  constexpr uint32_t kStepMs = 500;
  std::unique_ptr<CardWatch> watch;
  bool failureLogged = false;  // once until the watch works again
  while (!stopping_) {
    if (!watch) {
      int32_t status = 0;
      watch = cards_.openWatch(settings_.watchedReader, status);
      if (!watch) {
        if (!failureLogged) {
          log_("cannot watch for cards (trying again every 2 s): " + cards_.statusName(status) +
               ": " + cards_.statusText(status));
        }
        failureLogged = true;
        // Four steps of 500 ms make the 2 s, split up so that stop() need not wait for the whole
        // pause.
        for (int step = 0; step < 4 && !stopping_; ++step) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
        continue;
      }
    }
    for (std::string& event : watch->next(kStepMs)) {
      // The log names the event and the reader only: a read event carries the card.
      const nlohmann::json parsed = nlohmann::json::parse(event, nullptr, false);
      const std::string name = parsed.is_object() ? parsed.value("event", "") : "";
      const std::string reader = parsed.is_object() ? parsed.value("reader", "") : "";
      log_("event " + name + (reader.empty() ? "" : " in the reader \"" + reader + "\""));
      broadcast(std::move(event));
      // A client that subscribes later gets no read event for a card that arrived before, as
      // nothing is replayed.
      if (name != "inserted" || subscriberCount_ == 0) continue;
      CardAnswer answer;
      // The job runs on this thread and is over when the call returns, so capturing by reference
      // holds.
      worker_.runWaiting([&] { answer = cards_.readCard(reader, false); });
      log_("event read in the reader \"" + reader + "\"");
      broadcast(readEvent(reader, answer));
    }
    if (watch->ended()) {
      watch.reset();
    } else if (failureLogged) {
      // Reached only after a watch has opened and got through a step, so one that opens and ends
      // at once does not reset the flag and fill the log.
      log_("watching for cards again");
      failureLogged = false;
    }
  }
}

}  // namespace ekbridge

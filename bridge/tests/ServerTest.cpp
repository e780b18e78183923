// SPDX-License-Identifier: Apache-2.0
// The server on loopback with a fake card side: every refusal, the CORS answers, the limits,
// the time-out, the connection bound, one card operation at a time and the event stream.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <future>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "FakeCards.h"
#include "Server.h"

namespace ekbridge {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using nlohmann::json;

// Runs a real server on a loopback port with FakeCards behind it and talks to it as a client
// would, over plain sockets or a WebSocket. RunningServer owns the io_context and the thread that
// runs it; tests act from their own thread and read its log through a locked copy. request builds
// the raw bytes, exchange parses one answer, and rawExchange keeps the bytes where framing or
// closing matters. FakeCards lets a test hold a read, make it fail or push a card arrival at a
// chosen moment.
constexpr const char* kAllowed = "https://office.example";

// Small limits let a test cross each one with a short request. They must still leave room for the
// ordinary requests here, and the request time-out must stay well above the one second of silence
// that rawExchange waits for.
Limits testLimits() {
  Limits limits;
  limits.headerBytes = 1024;
  limits.targetBytes = 200;
  limits.bodyBytes = 256;
  limits.connections = 4;
  limits.requestTimeout = std::chrono::milliseconds(5000);
  return limits;
}

// A server on its own thread.
class RunningServer {
 public:
  explicit RunningServer(FakeCards& cards, Limits limits = testLimits()) {
    Settings settings;
    // Port 0 lets the system choose a free port, so test runs do not collide; port() tells which
    // one it was.
    settings.port = 0;
    settings.listen = {"127.0.0.1"};
    settings.allowedOrigins = {kAllowed};
    settings.limits = limits;
    server_ = std::make_unique<Server>(io_, settings, cards, [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    });
    // start() comes before the thread, so the error and the port are settled before anything runs
    // in parallel, and a test can connect as soon as the constructor returns.
    error_ = server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningServer() {
    server_->stop();
    io_.stop();
    // The join must come before the members are destroyed: until it returns, the thread may still
    // be running handlers that use the server and the log.
    thread_.join();
  }
  const std::string& error() const { return error_; }
  uint16_t port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> log() {
    const std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

 private:
  net::io_context io_;
  std::unique_ptr<Server> server_;
  std::string error_;
  std::thread thread_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

struct Answer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  json error() const {
    // With exceptions off, a body that is not JSON gives a discarded value, which is not an
    // object. The caller then gets an empty object and can still ask it for a member with a
    // default.
    const json parsed = json::parse(body, nullptr, false);
    return parsed.is_object() && parsed.contains("error") ? parsed["error"] : json::object();
  }
  // Unlike HTTP itself, this map tells upper from lower case, so a name must be written as the
  // server sends it.
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

tcp::socket connectTo(net::io_context& io, uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return socket;
}

// Sends raw bytes and reads one answer.
Answer exchange(uint16_t port, const std::string& raw) {
  net::io_context io;
  tcp::socket socket = connectTo(io, port);
  net::write(socket, net::buffer(raw));
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::error_code error;
  beast::http::read(socket, buffer, response, error);
  Answer answer;
  // When no whole answer arrives, the status stays 0, which matches no expected status, so the
  // caller's check fails with its own message.
  if (error) return answer;
  answer.status = response.result_int();
  for (const auto& field : response) {
    // A header sent twice keeps only its last value here.
    answer.headers[std::string(field.name_string())] = std::string(field.value());
  }
  answer.body = response.body();
  return answer;
}

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::vector<std::string>& headers = {}, const std::string& body = "") {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const std::string& header : headers) raw += header + "\r\n";
  // A POST states its length even when the body is empty, so the server knows at once that nothing
  // follows.
  if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // "Connection: close" is the last header on purpose: tests that need the connection kept open
  // cut the text at that point and add the blank line again.
  return raw + "Connection: close\r\n\r\n" + body;
}

std::string readRequest(const std::string& host, const std::string& body,
                        const std::string& type = "application/json") {
  // The origin is an allowed one, so a refusal of such a request comes from its body or its type.
  return request("POST", "/v1/read", host, {"Origin: " + std::string(kAllowed),
                                            "Content-Type: " + type}, body);
}

// Sends raw bytes and keeps every byte the server writes until it closes the connection or
// has stayed silent for a second.
struct RawAnswer {
  std::string bytes;
  bool closed = false;  // by the server
};
RawAnswer rawExchange(uint16_t port, const std::string& raw) {
  net::io_context io;
  beast::tcp_stream stream(connectTo(io, port));
  net::write(stream.socket(), net::buffer(raw));
  RawAnswer answer;
  char chunk[4096];
  // The function starts the next read from its own handler, until an error ends the chain and
  // io.run() has no work left. The handlers refer to local variables, which is fine because run()
  // returns only after the last of them.
  std::function<void()> readMore = [&] {
    // The deadline is renewed before each read, so it measures silence and not the whole exchange.
    stream.expires_after(std::chrono::seconds(1));
    stream.async_read_some(net::buffer(chunk), [&](beast::error_code error, size_t got) {
      answer.bytes.append(chunk, got);
      if (!error) return readMore();
      // Running into the deadline gives a time-out error, which is neither of these two, so closed
      // stays false for a connection the server keeps open.
      answer.closed = error == net::error::eof || error == net::error::connection_reset;
    });
  };
  readMore();
  io.run();
  return answer;
}

class BridgeServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.error(), ""); }
  // Declared before the server, so that it is destroyed after the server that refers to it.
  FakeCards cards_;
  RunningServer server_{cards_};
};

TEST_F(BridgeServer, RefusesWhatItWasNotToldToServe) {
  const std::string host = server_.host();
  const std::string port = std::to_string(server_.port());
  struct Case {
    const char* what;
    std::string raw;
    unsigned status;
    const char* name;
  };
  // Sizes are chosen against testLimits. The long target has 11 + 300 = 311 bytes, over 200 but
  // under the 1024 for all headers; the filler header alone passes 1024; the large body has 12 +
  // 300 + 2 = 314 bytes, over 256. The chunked body states no length: its first chunk, hex 100, is
  // exactly 256 bytes and the second goes over. In the case with the foreign Host first, substr
  // drops the request line, and the - 1 is for the literal's closing zero.
  const Case cases[] = {
      {"foreign Host", request("GET", "/v1/status", "evil.example:" + port), 403, "FORBIDDEN_HOST"},
      {"rebound name", request("GET", "/v1/status", "localhost.evil.example:" + port), 403,
       "FORBIDDEN_HOST"},
      {"Host without port", request("GET", "/v1/status", "127.0.0.1"), 403, "FORBIDDEN_HOST"},
      {"foreign Host, allowed origin",
       request("GET", "/v1/status", "evil.example:" + port, {"Origin: " + std::string(kAllowed)}),
       403, "FORBIDDEN_HOST"},
      {"second Host header", request("GET", "/v1/status", host, {"Host: evil.example:" + port}),
       400, "BAD_REQUEST"},
      {"second Host header first",
       "GET /v1/status HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" +
           request("GET", "/v1/status", host).substr(sizeof("GET /v1/status HTTP/1.1\r\n") - 1),
       400, "BAD_REQUEST"},
      {"absolute target naming another host",
       request("GET", "http://evil.example/v1/status", host), 404, "NOT_FOUND"},
      {"HTTP/1.0 without Host", "GET /v1/status HTTP/1.0\r\n\r\n", 403, "FORBIDDEN_HOST"},
      {"foreign origin", request("GET", "/v1/status", host, {"Origin: https://evil.example"}), 403,
       "FORBIDDEN_ORIGIN"},
      {"allowed origin, then a foreign one",
       request("GET", "/v1/status", host,
               {"Origin: " + std::string(kAllowed), "Origin: https://evil.example"}),
       403, "FORBIDDEN_ORIGIN"},
      {"empty origin", request("GET", "/v1/status", host, {"Origin: "}), 403, "FORBIDDEN_ORIGIN"},
      {"origin with a trailing slash",
       request("GET", "/v1/status", host, {"Origin: " + std::string(kAllowed) + "/"}), 403,
       "FORBIDDEN_ORIGIN"},
      {"origin with user information",
       request("GET", "/v1/status", host, {"Origin: https://u@office.example"}), 403,
       "FORBIDDEN_ORIGIN"},
      {"allowed origin, preflight for another",
       request("OPTIONS", "/v1/read", host,
               {"Origin: " + std::string(kAllowed), "Origin: https://evil.example",
                "Access-Control-Request-Method: POST"}),
       403, "FORBIDDEN_ORIGIN"},
      {"origin null", request("GET", "/v1/status", host, {"Origin: null"}), 403, "FORBIDDEN_ORIGIN"},
      {"origin not UTF-8", request("GET", "/v1/status", host, {"Origin: https://\xF0(.example"}),
       403, "FORBIDDEN_ORIGIN"},
      {"foreign origin reading",
       request("POST", "/v1/read", host, {"Origin: https://evil.example", "Content-Type: application/json"}, "{}"),
       403, "FORBIDDEN_ORIGIN"},
      {"foreign preflight",
       request("OPTIONS", "/v1/read", host,
               {"Origin: https://evil.example", "Access-Control-Request-Method: POST"}),
       403, "FORBIDDEN_ORIGIN"},
      {"preflight without origin",
       request("OPTIONS", "/v1/read", host, {"Access-Control-Request-Method: POST"}), 403,
       "FORBIDDEN_ORIGIN"},
      {"foreign WebSocket",
       request("GET", "/v1/events", host,
               {"Origin: https://evil.example", "Upgrade: websocket", "Connection: Upgrade",
                "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}),
       403, "FORBIDDEN_ORIGIN"},
      {"malformed JSON", readRequest(host, "{\"verify\": tru"), 400, "BAD_REQUEST"},
      {"JSON not an object", readRequest(host, "[true]"), 400, "BAD_REQUEST"},
      {"verify not a boolean", readRequest(host, "{\"verify\": \"yes\"}"), 400, "BAD_REQUEST"},
      {"reader not a text", readRequest(host, "{\"reader\": 1}"), 400, "BAD_REQUEST"},
      {"unknown member", readRequest(host, "{\"trust\": \"/etc\"}"), 400, "BAD_REQUEST"},
      {"not JSON", readRequest(host, "verify=1", "application/x-www-form-urlencoded"), 415,
       "UNSUPPORTED_MEDIA_TYPE"},
      {"read by GET", request("GET", "/v1/read", host), 405, "METHOD_NOT_ALLOWED"},
      {"status by POST", request("POST", "/v1/status", host), 405, "METHOD_NOT_ALLOWED"},
      {"unknown path", request("GET", "/etc/passwd", host), 404, "NOT_FOUND"},
      {"long target", request("GET", "/v1/status?" + std::string(300, 'a'), host), 414,
       "REQUEST_TOO_LARGE"},
      {"large headers", request("GET", "/v1/status", host, {"X-Filler: " + std::string(1100, 'a')}),
       431, "REQUEST_HEADERS_TOO_LARGE"},
      {"large body", readRequest(host, "{\"reader\": \"" + std::string(300, 'a') + "\"}"), 413,
       "REQUEST_TOO_LARGE"},
      {"events without upgrade", request("GET", "/v1/events", host), 426, "UPGRADE_REQUIRED"},
      {"not HTTP", "HELLO\r\n\r\n", 400, "BAD_REQUEST"},
      {"read as a text/plain form",
       request("POST", "/v1/read", host, {"Content-Type: text/plain"}, "{\"verify\": true}"), 415,
       "UNSUPPORTED_MEDIA_TYPE"},
      {"chunked body over the limit",
       "POST /v1/read HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           "100\r\n" + std::string(256, ' ') + "\r\n100\r\n" + std::string(256, ' ') +
           "\r\n0\r\n\r\n",
       413, "REQUEST_TOO_LARGE"},
      {"path up the tree", request("GET", "/../print.css", host), 404, "NOT_FOUND"},
      {"path encoded up the tree", request("GET", "/%2e%2e/print.css", host), 404, "NOT_FOUND"},
  };
  // Each case gets a connection of its own, so a refusal that closes it cannot disturb the next
  // one.
  for (const Case& c : cases) {
    const Answer answer = exchange(server_.port(), c.raw);
    EXPECT_EQ(answer.status, c.status) << c.what;
    // Comparing the name as well tells apart refusals that share a status, such as the two kinds
    // of 403. The answer must also be valid JSON, even when the refused origin was not UTF-8.
    EXPECT_EQ(answer.error().value("status", ""), c.name) << c.what << ": " << answer.body;
    if (std::string(c.name).rfind("FORBIDDEN", 0) == 0) {
      // Without this header a browser does not let the foreign page read the answer, not even the
      // reason for the refusal.
      EXPECT_FALSE(answer.has("Access-Control-Allow-Origin")) << c.what;
    }
    EXPECT_NE(answer.header("Access-Control-Allow-Origin"), "*") << c.what;
  }
  EXPECT_EQ(server_.log().empty(), false);
}

TEST_F(BridgeServer, ForeignOriginLearnsTheSettingAndIsLogged) {
  const Answer answer = exchange(
      server_.port(), request("GET", "/v1/status", server_.host(), {"Origin: https://evil.example"}));
  EXPECT_EQ(answer.status, 403u);
  // The text must name both ways to allow an origin, the setting in the file and the option, so
  // that whoever reads it knows what to change.
  const std::string text = answer.error().value("text", "");
  EXPECT_NE(text.find("allowedOrigins"), std::string::npos) << text;
  EXPECT_NE(text.find("--allow-origin"), std::string::npos) << text;
  bool logged = false;
  for (const std::string& line : server_.log()) {
    logged = logged || line.find("refused the origin \"https://evil.example\"") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(BridgeServer, AnswersTheOneCallingOrigin) {
  for (const std::string& host : {server_.host(), "localhost:" + std::to_string(server_.port()),
                                 "[::1]:" + std::to_string(server_.port())}) {
    const Answer status =
        exchange(server_.port(), request("GET", "/v1/status", host, {"Origin: " + std::string(kAllowed)}));
    EXPECT_EQ(status.status, 200u) << host;
    EXPECT_EQ(status.header("Access-Control-Allow-Origin"), kAllowed);
    // The answer depends on the origin, so a cache must not give one origin's answer to another.
    EXPECT_EQ(status.header("Vary"), "Origin");
    EXPECT_FALSE(status.has("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(status.has("Set-Cookie"));
    const json body = json::parse(status.body);
    EXPECT_EQ(body["readers"][0]["name"], "Fake Reader 00 00");
    EXPECT_EQ(body["cardPresent"], true);
    EXPECT_TRUE(body["version"].is_string());
  }
  // A browser sends this request by itself before a cross-origin POST with a JSON body. If one of
  // these answers were missing, the page's read could be blocked before it reached the bridge.
  const Answer preflight = exchange(
      server_.port(), request("OPTIONS", "/v1/read", server_.host(),
                              {"Origin: " + std::string(kAllowed), "Access-Control-Request-Method: POST",
                               "Access-Control-Request-Headers: content-type",
                               "Access-Control-Request-Private-Network: true"}));
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), kAllowed);
  EXPECT_EQ(preflight.header("Vary"), "Origin");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Private-Network"), "true");
  // A request without Origin (not a browser's cross-origin call) gets no CORS answer.
  const Answer plain = exchange(server_.port(), request("GET", "/v1/status", server_.host()));
  EXPECT_EQ(plain.status, 200u);
  EXPECT_FALSE(plain.has("Access-Control-Allow-Origin"));
}

// A HEAD answer carries the length but no body: a body would be read as the next answer on
// the connection.
TEST_F(BridgeServer, HeadAnswersHaveNoBody) {
  const std::string head = request("HEAD", "/v1/status", server_.host());
  // The cut removes the last header and the blank line after it; the added line break ends the
  // headers again. Without "Connection: close", HTTP/1.1 keeps the connection open for the second
  // request.
  const std::string keptOpen = head.substr(0, head.find("Connection: close")) + "\r\n";
  // Both requests go out in one write, so the two answers arrive one after the other in the same
  // bytes.
  const RawAnswer answer =
      rawExchange(server_.port(), keptOpen + request("GET", "/v1/status", server_.host()));
  const size_t firstEnd = answer.bytes.find("\r\n\r\n");
  ASSERT_NE(firstEnd, std::string::npos) << answer.bytes;
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200", 0), 0u) << answer.bytes;
  // "HTTP/1.1 200" is 12 characters long. They must follow directly on the blank line that ends
  // the HEAD answer; a body sent by mistake would stand there instead.
  EXPECT_EQ(answer.bytes.substr(firstEnd + 4, 12), "HTTP/1.1 200") << answer.bytes;
}

// A refused caller keeps no connection open: a page of a foreign origin cannot hold the bridge's
// few connections by keeping refused ones alive.
TEST_F(BridgeServer, RefusalsCloseTheConnection) {
  const std::string port = std::to_string(server_.port());
  for (const std::string& refused :
       {request("GET", "/v1/status", "evil.example:" + port),
        request("GET", "/v1/status", server_.host(), {"Origin: https://evil.example"}),
        request("OPTIONS", "/v1/read", server_.host(),
                {"Origin: https://evil.example", "Access-Control-Request-Method: POST"})}) {
    // The request does not ask for closing, so a connection that ends here was ended by the
    // server's own choice.
    const std::string keptOpen = refused.substr(0, refused.find("Connection: close")) + "\r\n";
    const RawAnswer answer = rawExchange(server_.port(), keptOpen);
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 403", 0), 0u) << answer.bytes;
    EXPECT_TRUE(answer.closed) << keptOpen;
  }
  // An allowed caller keeps its connection.
  const std::string allowed = request("GET", "/v1/status", server_.host());
  // The server has to stay silent for a whole second with the connection open. The request
  // time-out of testLimits is 5 seconds, so closing an idle connection cannot be mistaken for a
  // refusal.
  EXPECT_FALSE(rawExchange(server_.port(), allowed.substr(0, allowed.find("Connection: close")) + "\r\n").closed);
}

TEST_F(BridgeServer, ReadAnswersTheCardsJsonAsItIs) {
  const Answer answer = exchange(
      server_.port(), readRequest(server_.host(), "{\"reader\": \"Fake\", \"verify\": true}"));
  EXPECT_EQ(answer.status, 200u);
  // Compared as text, not as parsed JSON: spacing and the final line break must come through
  // unchanged.
  EXPECT_EQ(answer.body, cards_.cardJson);
  EXPECT_EQ(cards_.lastPrefix(), "Fake");
  EXPECT_TRUE(cards_.lastVerify());
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), kAllowed);
  // The fake card's number contains this text, so a log line that repeated card data would show up
  // here.
  for (const std::string& line : server_.log()) {
    EXPECT_EQ(line.find("ZZSECRETVIN"), std::string::npos) << line;
  }
}

TEST_F(BridgeServer, CardErrorsCarryTheStatusNameAndText) {
  // The failure is set before the request goes out, since readCard looks at it on every read. The
  // constant is too large for a signed 32-bit number, hence the cast, and statusName casts the
  // same way for its comparison.
  cards_.failure = {static_cast<int32_t>(0x8010000C), "reading the card in \"Fake Reader 00 00\"", ""};
  const Answer answer = exchange(server_.port(), readRequest(server_.host(), "{}"));
  EXPECT_EQ(answer.status, 422u);
  EXPECT_EQ(answer.error()["status"], "SCARD_E_NO_SMARTCARD");
  EXPECT_EQ(answer.error()["text"], "no card: the reader holds no card");
  // The quotation marks around the reader's name check that the action is escaped when it is put
  // into the JSON.
  EXPECT_EQ(answer.error()["action"], "reading the card in \"Fake Reader 00 00\"");
}

TEST_F(BridgeServer, SecondCardOperationGets409) {
  // Has to come before the first request; otherwise that read could finish before the second one
  // is sent and nothing would be busy.
  cards_.holdReads(true);
  // exchange blocks until its answer comes, and this one cannot come while reads are held, so it
  // needs a thread of its own.
  auto first = std::async(std::launch::async, [&] {
    return exchange(server_.port(), readRequest(server_.host(), "{}"));
  });
  // Waits for the read to have reached the card side. Without it the requests below might arrive
  // first and be served normally.
  ASSERT_TRUE(cards_.waitForReads(1));
  // Listing the readers counts as a card operation too, so it is refused just like a second read.
  for (const std::string& raw : {readRequest(server_.host(), "{}"),
                                 request("GET", "/v1/readers", server_.host())}) {
    const Answer second = exchange(server_.port(), raw);
    EXPECT_EQ(second.status, 409u);
    EXPECT_EQ(second.error()["status"], "BUSY");
  }
  // What needs no card still answers meanwhile.
  EXPECT_EQ(exchange(server_.port(), request("GET", "/v1/status", server_.host())).status, 200u);
  // Only now can the first answer arrive; calling first.get() before this would wait for ever.
  cards_.holdReads(false);
  EXPECT_EQ(first.get().status, 200u);
  // A further read succeeds, which shows that the busy state ends with the operation that caused
  // it.
  EXPECT_EQ(exchange(server_.port(), readRequest(server_.host(), "{}")).status, 200u);
}

// The next message of an event stream as JSON; a failure instead of a test that hangs when none
// comes.
json nextEvent(net::io_context& io, beast::websocket::stream<tcp::socket>& socket) {
  beast::flat_buffer buffer;
  // Empty means that the read is still pending, which an error code alone could not tell from
  // success.
  std::optional<beast::error_code> result;
  socket.async_read(buffer, [&result](beast::error_code error, size_t) { result = error; });
  // An io_context that ran out of work stays stopped, and a second call of this function would
  // return at once without reading. restart() clears that.
  io.restart();
  io.run_for(std::chrono::seconds(20));
  if (!result) {
    // Closing the socket makes the pending read finish with an error, and the run after it lets
    // the handler complete. Returning earlier would leave a handler that refers to the destroyed
    // buffer and result.
    socket.next_layer().close();
    io.restart();
    io.run();
    ADD_FAILURE() << "no event within 20 s";
    return json();
  }
  EXPECT_FALSE(*result) << result->message();
  return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
}

// Events that happen at once after the handshake still reach the client: the server subscribes
// it before its handshake answer goes out.
TEST_F(BridgeServer, EventsReachAnAllowedWebSocket) {
  net::io_context io;
  beast::websocket::stream<tcp::socket> socket(connectTo(io, server_.port()));
  // A browser sends Origin by itself, but this client does not. The decorator adds it and has to
  // be set before the handshake that sends the request.
  socket.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& request) { request.set("Origin", kAllowed); }));
  socket.handshake(server_.host(), "/v1/events");
  // Follows the handshake without a pause on purpose: a server that subscribed its client only
  // after answering could lose this event.
  cards_.insertCard();
  // The arrival is reported first and the card's content follows as an event of its own, so a page
  // can react before the read is done.
  EXPECT_EQ(nextEvent(io, socket)["event"], "inserted");
  const json read = nextEvent(io, socket);
  EXPECT_EQ(read["event"], "read");
  EXPECT_EQ(read["card"], json::parse(cards_.cardJson));
}

// A page tries to make the bridge read the card for an event stream it never gets: from a foreign
// origin, and from the allowed origin with a handshake the bridge refuses. Neither counts as a
// listener, so a card that arrives then is not read.
TEST_F(BridgeServer, ARefusedEventStreamNeverHasTheCardRead) {
  // The origin is checked before the handshake: the foreign one gets 403 although its handshake is
  // complete. The allowed origin then fails on version 12 with 426 and on the missing key with
  // 400.
  const struct {
    const char* origin;
    const char* version;
    bool withKey;
    unsigned status;
  } attempts[] = {{"https://evil.example", "13", true, 403},
                  {kAllowed, "12", true, 426},
                  {kAllowed, "13", false, 400}};
  for (const auto& attempt : attempts) {
    std::vector<std::string> headers = {"Upgrade: websocket", "Connection: Upgrade"};
    if (attempt.withKey) headers.push_back("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==");
    headers.push_back(std::string("Origin: ") + attempt.origin);
    headers.push_back(std::string("Sec-WebSocket-Version: ") + attempt.version);
    EXPECT_EQ(exchange(server_.port(), request("GET", "/v1/events", server_.host(), headers)).status,
              attempt.status)
        << attempt.origin;
  }
  // A request after them is handled after the refused handshakes are done with.
  EXPECT_EQ(exchange(server_.port(), request("GET", "/v1/status", server_.host())).status, 200u);
  // Comes after the refused attempts: if one of them had been left behind as a listener, this card
  // would be read for it.
  cards_.insertCard();
  auto logged = [this](const std::string& text) {
    for (const std::string& line : server_.log()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  // Polls every 50 ms, at most 100 times, so it gives up after about 5 seconds but goes on as soon
  // as the line appears.
  for (int wait = 0; wait < 100 && !logged("event inserted"); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // No read counts as proof only once the arrival has been handled; without this check the test
  // would also pass if the watch had never seen the card.
  ASSERT_TRUE(logged("event inserted"));
  // The watch reads right after it tells the arrival; give it two of its steps.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The fake counts a read as soon as it begins, so this also catches one that started but was
  // never reported.
  EXPECT_EQ(cards_.reads(), 0);
  EXPECT_FALSE(logged("event read"));
}

TEST(BridgeLimits, SlowAndIdleConnectionsAreClosed) {
  FakeCards cards;
  Limits limits = testLimits();
  limits.requestTimeout = std::chrono::milliseconds(300);
  RunningServer server(cards, limits);
  ASSERT_EQ(server.error(), "");
  // The first client stops in the middle of a header and the second sends nothing at all. Both
  // have to be closed by the same time-out.
  for (const std::string& start : {std::string("GET /v1/status HTTP/1.1\r\nHost: "), std::string()}) {
    net::io_context io;
    tcp::socket socket = connectTo(io, server.port());
    if (!start.empty()) net::write(socket, net::buffer(start));
    const auto begin = std::chrono::steady_clock::now();
    char byte = 0;
    beast::error_code error;
    socket.read_some(net::buffer(&byte, 1), error);  // blocks until the server closes
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(error == net::error::eof || error == net::error::connection_reset) << error.message();
    // The bound leaves a slow machine ten times the 300 ms set above, yet stays below the 5
    // seconds of testLimits, so it also shows that the shorter limit was used.
    EXPECT_LT(waited, std::chrono::seconds(3));
  }
  bool logged = false;
  for (const std::string& line : server.log()) logged = logged || line.find("slow or idle") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(BridgeLimits, ConnectionsAreBounded) {
  FakeCards cards;
  RunningServer server(cards);  // 4 connections
  ASSERT_EQ(server.error(), "");
  net::io_context io;
  std::vector<tcp::socket> open;
  // The connections send nothing. They count as soon as they are accepted, not only when a request
  // arrives.
  for (int i = 0; i < 4; ++i) open.push_back(connectTo(io, server.port()));
  // connect() can return before the server has accepted the connection. The pause lets it count
  // all four, so that the next one is the one too many.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tcp::socket extra = connectTo(io, server.port());
  char byte = 0;
  beast::error_code error;
  extra.read_some(net::buffer(&byte, 1), error);  // closed at once, long before the time-out
  EXPECT_TRUE(error == net::error::eof || error == net::error::connection_reset) << error.message();
  // Destroying the socket closes it, and the pause after it gives the server time to notice and
  // free the place.
  open.pop_back();  // one closes: room for one more
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(exchange(server.port(), request("GET", "/v1/status", server.host())).status, 200u);
  bool logged = false;
  for (const std::string& line : server.log()) logged = logged || line.find("refused a connection") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(BridgeListen, RefusesToBindAnythingButLoopback) {
  for (const char* address :
       {"0.0.0.0", "::", "192.0.2.1", "not-an-address", "::ffff:127.0.0.1", "localhost"}) {
    FakeCards cards;
    net::io_context io;
    Settings settings;
    settings.port = 0;
    // The valid address comes first, so one good entry must not let the other through.
    settings.listen = {"127.0.0.1", address};
    Server server(io, settings, cards, [](const std::string&) {});
    // io is never run here: the refusal has to come from start() itself, as its return value.
    const std::string error = server.start();
    EXPECT_EQ(error.rfind("refusing to listen on", 0), 0u) << address << ": " << error;
  }
}

}  // namespace
}  // namespace ekbridge

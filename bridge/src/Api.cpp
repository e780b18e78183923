// SPDX-License-Identifier: Apache-2.0
#include "Api.h"

#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "JsonText.h"

#include "PrintView.h"

namespace ekbridge {

const char* const kBridgeVersion = EK_BRIDGE_VERSION;

namespace {

using nlohmann::json;

// Ends the sentence that checkCaller sends to a page whose origin is refused.
constexpr const char* kOriginSetting =
    "add it to \"allowedOrigins\" in the bridge's configuration file, or start the bridge with "
    "--allow-origin";

// A missing header and an empty one both give "", so code that must tell them apart asks
// hasHeader. Of a repeated header this returns the first value.
std::string header(const Request& request, http::field field) {
  const auto found = request.find(field);
  return found == request.end() ? "" : std::string(found->value());
}

bool hasHeader(const Request& request, http::field field) {
  return request.find(field) != request.end();
}

http::status httpStatusFor(int32_t status) {
  // PC/SC error codes have the top bit set and are negative as int32_t; the cast lets them match
  // the unsigned case labels.
  switch (static_cast<uint32_t>(status)) {
    case 0x80100009:  // SCARD_E_UNKNOWN_READER
      return http::status::not_found;
    case 0x8010001D:  // SCARD_E_NO_SERVICE
    case 0x8010002E:  // SCARD_E_NO_READERS_AVAILABLE
      return http::status::service_unavailable;
    default:
      return http::status::unprocessable_entity;
  }
}

// Only the members the read knows, each of its type.
std::string checkReadBody(const json& body) {
  if (!body.is_object()) return "the body must be a JSON object";
  // An unknown member is refused, not ignored: a misspelled "verify" would otherwise give a read
  // without verification and no hint of it. An empty object passes, as both members are optional.
  for (const auto& [key, value] : body.items()) {
    if (key == "reader") {
      if (!value.is_string()) return "\"reader\" must be a text";
    } else if (key == "verify") {
      if (!value.is_boolean()) return "\"verify\" must be true or false";
    } else {
      return "unknown member \"" + key + "\"";
    }
  }
  return "";
}

}  // namespace

// The card service is kept by reference and must outlive this object; the limits are copied.
Api::Api(AccessPolicy policy, const Limits& limits, CardService& cards, LogFunction log)
    : policy_(std::move(policy)), limits_(limits), cards_(cards), log_(std::move(log)) {}

// The other answers are built through here, so they share the caching, CORS and connection
// headers. Callers may change headers on the result, but the body has to be complete when it is
// passed in, because its length is fixed here.
Response Api::reply(const Request& request, http::status status, std::string body,
                    const char* contentType) const {
  Response response{status, request.version()};
  response.set(http::field::content_type, contentType);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The allow-origin header below depends on the caller's Origin, so the answer is marked as
  // varying with it.
  response.set(http::field::vary, "Origin");
  const std::string origin = header(request, http::field::origin);
  if (!origin.empty() && policy_.originAllowed(origin)) {
    response.set(http::field::access_control_allow_origin, origin);
  }
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Sets Content-Length from the body, so it must come after the body is stored and before a HEAD
  // answer's body is cleared.
  response.prepare_payload();
  // HEAD: the length of what GET would send, and no body, which would read as the next answer.
  if (request.method() == http::verb::head) response.body().clear();
  return response;
}

// The body has the form {"error": {"status": name, "text": text}}, the same outer shape that
// cardReply uses for card failures.
Response Api::error(const Request& request, http::status status, const std::string& name,
                    const std::string& text) const {
  return reply(request, status, jsonText(json{{"error", {{"status", name}, {"text", text}}}}) + "\n");
}

// There is no whole request to answer, so an empty one stands in for it. It carries no Origin, so
// the answer gets no CORS header, and its keep-alive is off, which reply() copies to end the
// connection.
Response Api::refusedRequest(unsigned status, const std::string& reason) const {
  Request none;
  none.keep_alive(false);
  log_("refused a request: " + reason);
  const char* name = status == 431   ? "REQUEST_HEADERS_TOO_LARGE"
                     : status == 413 ? "REQUEST_TOO_LARGE"
                                     : "BAD_REQUEST";
  return error(none, static_cast<http::status>(status), name, reason);
}

Response Api::busy(const Request& request) const {
  return error(request, http::status::conflict, "BUSY",
               "another card operation is running; try again when it has ended");
}

// On success the service's JSON is sent as it stands. On failure "action" joins the status and
// text; a missing PC/SC service, 0x8010001D, for instance is answered with 503.
Response Api::cardReply(const Request& request, const CardAnswer& answer) const {
  if (answer.status == 0) return reply(request, http::status::ok, answer.json);
  json body{{"error",
             {{"status", cards_.statusName(answer.status)},
              {"text", cards_.statusText(answer.status)},
              {"action", answer.action}}}};
  return reply(request, httpStatusFor(answer.status), jsonText(body) + "\n");
}

// Refuses a request whose Host is not the bridge's, or whose Origin is not allowed, and ends its
// connection, so that a refused page holds none of the bridge's few connections.
std::optional<Response> Api::refusal(const Request& request) const {
  std::optional<Response> refused = checkCaller(request);
  // Has to follow checkCaller, since reply() has by then copied the request's own keep-alive
  // choice into the answer.
  if (refused) refused->keep_alive(false);
  return refused;
}

std::optional<Response> Api::checkCaller(const Request& request) const {
  // Comes before the name check because header() sees only the first Host, and a second could name
  // something else.
  if (request.count(http::field::host) > 1) {
    log_("refused a request with more than one Host header");
    return error(request, http::status::bad_request, "BAD_REQUEST",
                 "a request has one Host header");
  }
  const std::string host = header(request, http::field::host);
  // A request without a Host header arrives here as "" and is refused too.
  if (!policy_.hostAllowed(host)) {
    log_("refused a request for the host \"" + host.substr(0, 100) + "\"");
    Response refused = error(request, http::status::forbidden, "FORBIDDEN_HOST",
                             "the Host header must be 127.0.0.1:PORT, localhost:PORT or "
                             "[::1]:PORT of this bridge");
    refused.erase(http::field::access_control_allow_origin);  // a refusal is no CORS answer
    return refused;
  }
  // A request without Origin passes on its Host alone, as a command-line client's does. Testing
  // for the header and not for its text means that an empty Origin is still checked against the
  // list.
  if (hasHeader(request, http::field::origin)) {
    const std::string origin = header(request, http::field::origin);
    // A browser sends one Origin; with more, the one checked might not be the caller's.
    if (request.count(http::field::origin) > 1 || !policy_.originAllowed(origin)) {
      log_("refused the origin \"" + origin.substr(0, 200) + "\"");
      Response refused = error(request, http::status::forbidden, "FORBIDDEN_ORIGIN",
                               "the origin " + origin.substr(0, 200) +
                                   " may not use this bridge; " + kOriginSetting);
      // With two Origin headers the first may be an allowed one, and reply() would then have
      // granted it access.
      refused.erase(http::field::access_control_allow_origin);
      return refused;
    }
  }
  return std::nullopt;
}

// route() has already run refusal(), so an Origin that gets here is allowed and reply() has named
// it in the answer. The path is not looked at: OPTIONS gets the same answer for every target
// within the size limit.
Response Api::preflight(const Request& request) const {
  if (!hasHeader(request, http::field::origin)) {
    return error(request, http::status::forbidden, "FORBIDDEN_ORIGIN",
                 "a preflight needs an allowed Origin");
  }
  Response response = reply(request, http::status::no_content, "");
  response.set(http::field::access_control_allow_methods, "GET, POST");
  // A JSON content type is what makes a browser send a preflight for /v1/read, so it has to be
  // granted here.
  response.set(http::field::access_control_allow_headers, "Content-Type");
  response.set(http::field::access_control_max_age, "600");
  // Browsers may ask this before a page from a public address reaches a loopback one; an absent
  // header reads as empty and adds nothing.
  if (request["Access-Control-Request-Private-Network"] == "true") {
    response.set("Access-Control-Allow-Private-Network", "true");
  }
  return response;
}

// Runs inside route() and not as a card job. The top-level "cardPresent" is true as soon as one
// reader holds a card; with no readers listed the array is empty, the flag false and the status
// still 200.
Response Api::status(const Request& request) const {
  json readers = json::array();
  bool anyCard = false;
  for (const ReaderState& state : cards_.readerStates()) {
    readers.push_back({{"name", state.name}, {"cardPresent", state.cardPresent}});
    anyCard = anyCard || state.cardPresent;
  }
  json body{{"version", kBridgeVersion}, {"readers", readers}, {"cardPresent", anyCard}};
  return reply(request, http::status::ok, jsonText(body) + "\n");
}

Routed Api::readRequest(const Request& request) const {
  const std::string type = header(request, http::field::content_type);
  // Matching the start lets "application/json; charset=utf-8" through. A plain HTML form cannot
  // send this type, so a page of another origin needs a preflight first.
  if (type.rfind("application/json", 0) != 0) {
    return {error(request, http::status::unsupported_media_type, "UNSUPPORTED_MEDIA_TYPE",
                  "a read is a POST with a JSON body (Content-Type: application/json)"),
            nullptr, false};
  }
  json body;
  try {
    // An empty body is a parse error as well, so a read with default settings has to send {}.
    body = json::parse(request.body());
  } catch (const json::parse_error& e) {
    return {error(request, http::status::bad_request, "BAD_REQUEST",
                  std::string("malformed JSON: ") + e.what()),
            nullptr, false};
  }
  // Must precede the accesses below: they throw type errors on a wrong type, which the handler
  // above does not catch.
  if (const std::string problem = checkReadBody(body); !problem.empty()) {
    return {error(request, http::status::bad_request, "BAD_REQUEST", problem), nullptr, false};
  }
  std::optional<std::string> reader;
  // An absent "reader" stays nullopt, which is distinct from an empty text.
  if (body.contains("reader")) reader = body["reader"].get<std::string>();
  const bool verify = body.value("verify", false);
  return {std::nullopt,
          [this, request, reader, verify] {
            return cardReply(request, cards_.readCard(reader, verify));
          },
          false};
}

// Each result is one of three: a finished reply, a card job for the caller to run, or webSocket
// set with neither. The order of checks matters: the caller is judged before the target, method or
// body, so a refused page learns nothing about them.
Routed Api::route(const Request& request) const {
  if (std::optional<Response> refused = refusal(request)) return {std::move(refused), nullptr, false};
  const std::string target(request.target());
  // The query counts towards the length, and a target of exactly the limit passes.
  if (target.size() > limits_.targetBytes) {
    return {error(request, http::status::uri_too_long, "REQUEST_TOO_LARGE",
                  "the request target is longer than " + std::to_string(limits_.targetBytes) +
                      " bytes"),
            nullptr, false};
  }
  // The query is dropped: "/v1/status?x=1" routes as "/v1/status". Without "?" find gives npos and
  // the whole target remains.
  const std::string path = target.substr(0, target.find('?'));
  const http::verb method = request.method();
  if (method == http::verb::options) return {preflight(request), nullptr, false};

  // HEAD takes the same way as GET; reply() then removes the body and keeps its length.
  const bool get = method == http::verb::get || method == http::verb::head;
  auto wrongMethod = [&](const char* allowed) {
    Response response = error(request, http::status::method_not_allowed, "METHOD_NOT_ALLOWED",
                              std::string("allowed: ") + allowed);
    response.set(http::field::allow, allowed);
    return Routed{std::move(response), nullptr, false};
  };
  if (path == "/v1/read") {
    return method == http::verb::post ? readRequest(request) : wrongMethod("POST");
  }
  if (path == "/v1/status" || path == "/v1/readers" || path == "/v1/layout" ||
      path == "/v1/events") {
    // Checked once for the four paths, so their branches below need not look at the method.
    if (!get) return wrongMethod("GET");
  }
  if (path == "/v1/status") return {status(request), nullptr, false};
  if (path == "/v1/readers") {
    return {std::nullopt, [this, request] { return cardReply(request, cards_.listReaders()); },
            false};
  }
  if (path == "/v1/layout") return {reply(request, http::status::ok, layoutJson()), nullptr, false};
  if (path == "/v1/events") {
    // HEAD passes the method check above but is no upgrade, so it ends here too.
    if (!boost::beast::websocket::is_upgrade(request)) {
      return {error(request, http::status::upgrade_required, "UPGRADE_REQUIRED",
                    "the event stream is a WebSocket"),
              nullptr, false};
    }
    // The Origin check at the top matters here especially, as browsers do not apply the
    // same-origin policy to WebSockets.
    return {std::nullopt, nullptr, true};
  }
  // Looked up after the API's own paths, which therefore win over a file of the same name.
  if (const WebFile* file = webFile(path)) {
    if (!get) return wrongMethod("GET");
    const std::string type = std::string(file->type) + "; charset=utf-8";
    Response response = reply(request, http::status::ok, std::string(file->body), type.c_str());
    // The pages may load scripts, styles and images and open connections only from the bridge
    // itself; inline scripts do not run, and no other page can frame them.
    response.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                 "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    return {std::move(response), nullptr, false};
  }
  return {error(request, http::status::not_found, "NOT_FOUND", "no such resource: " +
                                                                   path.substr(0, 200)),
          nullptr, false};
}

}  // namespace ekbridge

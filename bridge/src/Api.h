// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bridge's HTTP interface, apart from sockets: each request is checked (Host, Origin,
// sizes, method, body) and routed to an answer, a card operation or the event stream.
//
//   GET  /v1/status   {"version", "readers": [{"name", "cardPresent"}], "cardPresent"}
//   GET  /v1/readers  as ekestrel-read --list --json
//   POST /v1/read     {"reader": PREFIX, "verify": BOOL} -> as ekestrel-read --json [--verify]
//   GET  /v1/layout   the sections and fields of the card's JSON, with codes and labels
//   GET  /v1/events   WebSocket: one JSON object per event
//   GET  /print, the print view's files and the JavaScript client

#include <boost/beast/http.hpp>
#include <functional>
#include <optional>
#include <string>

#include "AccessPolicy.h"
#include "CardService.h"
#include "Settings.h"

namespace ekbridge {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using LogFunction = std::function<void(const std::string&)>;

struct Routed {
  std::optional<Response> reply;      // answered at once
  std::function<Response()> cardJob;  // else a card operation, whose answer follows
  bool webSocket = false;             // else the request opens the event stream
};

class Api {
 public:
  Api(AccessPolicy policy, const Limits& limits, CardService& cards, LogFunction log);

  Routed route(const Request& request) const;

  // A card operation is running already.
  Response busy(const Request& request) const;
  // What the parser refused before the request was whole.
  Response refusedRequest(unsigned status, const std::string& reason) const;

  const AccessPolicy& policy() const { return policy_; }

 private:
  Response reply(const Request& request, http::status status, std::string body,
                 const char* contentType = "application/json; charset=utf-8") const;
  Response error(const Request& request, http::status status, const std::string& name,
                 const std::string& text) const;
  Response cardReply(const Request& request, const CardAnswer& answer) const;
  Response preflight(const Request& request) const;
  std::optional<Response> refusal(const Request& request) const;
  std::optional<Response> checkCaller(const Request& request) const;
  Routed readRequest(const Request& request) const;
  Response status(const Request& request) const;

  AccessPolicy policy_;
  Limits limits_;
  CardService& cards_;
  LogFunction log_;
};

// The bridge's version, as the packages carry it.
extern const char* const kBridgeVersion;

}  // namespace ekbridge

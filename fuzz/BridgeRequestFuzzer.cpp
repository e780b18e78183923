// SPDX-License-Identifier: Apache-2.0
// ekestrel-bridge's request handling: the bytes of one connection go through the HTTP parser
// with the bridge's limits and then through the Api's checks and routes, with a card side that
// answers at once. Whatever arrives, no answer may allow another origin than the one allowed,
// or any origin with "*", and a refused origin or Host never gets a CORS answer.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "Api.h"
#include "FuzzInput.h"

namespace {

namespace http = boost::beast::http;
using ekbridge::CardAnswer;

constexpr const char* kAllowed = "https://office.example";

class InstantCards : public ekbridge::CardService {
 public:
  CardAnswer listReaders() override { return {0, "", "{\"readers\": [\"R\"]}\n"}; }
  CardAnswer readCard(const std::optional<std::string>& prefix, bool) override {
    if (prefix && prefix->empty()) return {static_cast<int32_t>(0x80100009), "selecting", ""};
    return {0, "", "{\"reader\": \"R\"}\n"};
  }
  std::vector<ekbridge::ReaderState> readerStates() override { return {{"R", true}}; }
  std::unique_ptr<ekbridge::CardWatch> openWatch(const std::optional<std::string>&,
                                                 int32_t& status) override {
    status = 1;
    return nullptr;
  }
  std::string statusName(int32_t) override { return "NAME"; }
  std::string statusText(int32_t) override { return "text"; }
};

void checkAnswer(const ekbridge::Request& request, const ekbridge::Response& response) {
  const auto allowOrigin = response.find(http::field::access_control_allow_origin);
  if (allowOrigin != response.end()) {
    fuzz::check(allowOrigin->value() != "*", "Access-Control-Allow-Origin: *");
    const auto origin = request.find(http::field::origin);
    fuzz::check(origin != request.end() && origin->value() == allowOrigin->value(),
                "a CORS answer for another origin than the caller's");
    fuzz::check(allowOrigin->value() == kAllowed ||
                    allowOrigin->value() == "http://127.0.0.1:27482" ||
                    allowOrigin->value() == "http://localhost:27482" ||
                    allowOrigin->value() == "http://[::1]:27482",
                "a CORS answer for an origin not allowed");
    fuzz::check(response.result() != http::status::forbidden, "a refusal with a CORS answer");
  }
  fuzz::check(response[http::field::vary] == "Origin", "an answer without Vary: Origin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InstantCards cards;
  static const ekbridge::Limits limits;
  static const ekbridge::Api api(ekbridge::AccessPolicy({kAllowed}, 27482), limits, cards,
                                 [](const std::string&) {});
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<uint32_t>(limits.headerBytes));
  parser.body_limit(limits.bodyBytes);
  parser.eager(true);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (!error && !parser.is_done()) parser.put_eof(error);
  if (error || !parser.is_done()) return 0;
  const ekbridge::Request request = parser.release();
  ekbridge::Routed routed = api.route(request);
  if (routed.reply) checkAnswer(request, *routed.reply);
  if (routed.cardJob) checkAnswer(request, routed.cardJob());
  fuzz::check(routed.reply.has_value() + static_cast<bool>(routed.cardJob) + routed.webSocket == 1,
              "a request routed to more or less than one answer");
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
#include "AccessPolicy.h"

#include <algorithm>
#include <cctype>

namespace ekbridge {
namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because std::tolower is undefined for the negative values
  // a plain char may hold.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool isHostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// A DNS name or IPv4 address, or an IPv6 address in brackets.
bool isHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The shortest address, "::", makes four characters with its brackets; "[::1]x" fails on its
    // last character.
    if (host.size() < 4 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(), isHostNameChar) && host.front() != '.' &&
         host.back() != '.';
}

// Gives nothing for empty, non-decimal or out-of-range text. Five digits reach at most 99999, so
// the sum cannot overflow before the range check, where "65536" and "0" fail.
std::optional<uint32_t> portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> canonicalOrigin(std::string_view entry) {
  const std::string text = lowered(entry);
  const size_t separator = text.find("://");
  if (separator == std::string::npos) return std::nullopt;
  const std::string scheme = text.substr(0, separator);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string authority = text.substr(separator + 3);
  // The port follows the last colon after an IPv6 address's closing bracket.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  std::string host = authority;
  std::optional<uint32_t> port;
  // In "[::1]" the last colon lies inside the brackets and starts no port; in "[::1]:8080" it
  // follows them. A trailing colon with no digits refuses the entry.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = portNumber(std::string_view(authority).substr(colon + 1));
    if (!port) return std::nullopt;
  }
  if (!isHost(host)) return std::nullopt;
  const uint32_t defaultPort = scheme == "https" ? 443 : 80;
  std::string origin = scheme + "://" + host;
  if (port && *port != defaultPort) origin += ":" + std::to_string(*port);
  return origin;
}

AccessPolicy::AccessPolicy(std::vector<std::string> allowedOrigins, uint16_t port)
    : origins_(std::move(allowedOrigins)), port_(port) {
  const std::string suffix = ":" + std::to_string(port);
  hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
  for (const std::string& host : hosts_) origins_.push_back("http://" + host);
}

bool AccessPolicy::hostAllowed(std::string_view host) const {
  const std::string name = lowered(host);
  return std::find(hosts_.begin(), hosts_.end(), name) != hosts_.end();
}

// Compared byte for byte, which relies on the list being canonical and on browsers sending Origin
// in that same form.
bool AccessPolicy::originAllowed(std::string_view origin) const {
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

}  // namespace ekbridge

// SPDX-License-Identifier: Apache-2.0
#pragma once

// Who may call the bridge: the exact web origins of the allow-list, and only through a Host
// header that names the bridge itself on loopback (a page whose DNS name was re-pointed at
// 127.0.0.1 still sends its own name as Host).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ekbridge {

// The canonical form of an allow-list entry "scheme://host[:port]" (scheme http or https,
// lower case, the scheme's default port dropped), as a browser writes its Origin header; empty
// when the entry is no such origin (a path, a wildcard, "null", user information...).
std::optional<std::string> canonicalOrigin(std::string_view entry);

class AccessPolicy {
 public:
  // allowedOrigins are canonical (canonicalOrigin); the bridge's own origins on the port are
  // always allowed, for the pages it serves itself.
  AccessPolicy(std::vector<std::string> allowedOrigins, uint16_t port);

  bool hostAllowed(std::string_view host) const;
  bool originAllowed(std::string_view origin) const;
  uint16_t port() const { return port_; }

 private:
  std::vector<std::string> origins_;
  std::vector<std::string> hosts_;
  uint16_t port_;
};

}  // namespace ekbridge

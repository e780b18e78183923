// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the bridge is told: the command line over the configuration files (per machine, then
// per user; or one file given with --config).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ekbridge {

constexpr uint16_t kDefaultPort = 27482;

struct Limits {
  size_t headerBytes = 8 * 1024;   // request line and headers together
  size_t targetBytes = 1024;       // the request line's target alone
  size_t bodyBytes = 16 * 1024;    // a request body
  size_t messageBytes = 1024;      // a WebSocket message from the page
  size_t connections = 32;         // open HTTP and WebSocket connections together
  size_t queuedEvents = 64;        // events waiting for a slow WebSocket reader
  // To receive a whole request, from the first byte or from the end of the previous answer:
  // slow and idle connections alike are closed after it.
  std::chrono::milliseconds requestTimeout{10000};
  std::chrono::milliseconds socketIdleTimeout{60000};  // a WebSocket answering no ping
};

struct Settings {
  uint16_t port = kDefaultPort;
  std::string portFile;                       // --port 0: where the chosen port is written
  std::vector<std::string> listen{"127.0.0.1", "::1"};
  std::vector<std::string> allowedOrigins;    // canonical
  std::vector<std::string> trustPaths;        // anchors for verified reads
  std::optional<std::string> watchedReader;   // reader prefix of the event stream
  Limits limits;
};

struct SettingsResult {
  std::optional<Settings> settings;  // empty when something is wrong, or for --help
  std::string error;                 // why (empty for --help)
  bool help = false;
};

// The files read when no --config is given, machine first.
std::vector<std::string> defaultConfigFiles();

// args without the program name; configFiles: the files to read when no --config is given
// (missing ones are skipped).
SettingsResult parseSettings(const std::vector<std::string>& args,
                             const std::vector<std::string>& configFiles);

extern const char* const kBridgeUsage;

}  // namespace ekbridge

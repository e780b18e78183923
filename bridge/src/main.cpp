// SPDX-License-Identifier: Apache-2.0
// ekestrel-bridge: card reads for web pages of the allowed origins, over HTTP and a WebSocket
// on loopback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "CardService.h"
#include "EkVersion.h"
#include "Server.h"
#include "Settings.h"

// Turns the arguments and configuration files into settings, checks the trust paths, starts the
// server and then stays in io.run() until SIGINT or SIGTERM stops it. The exit code tells how far
// it got: 2 for wrong settings or trust paths, 1 when the server cannot start, 0 otherwise. The
// log's mutex, io and the card service are declared before the server, so they are destroyed after
// it.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "ekestrel-bridge " << EKESTREL_VERSION << '\n';
    return 0;
  }
  const ekbridge::SettingsResult parsed =
      ekbridge::parseSettings(args, ekbridge::defaultConfigFiles());
  if (parsed.help) {
    std::cout << ekbridge::kBridgeUsage;
    return 0;
  }
  if (!parsed.settings) {
    std::cerr << "ekestrel-bridge: " << parsed.error << "\n\n" << ekbridge::kBridgeUsage;
    return 2;
  }
  const ekbridge::Settings& settings = *parsed.settings;
  if (const std::string error = ekbridge::checkTrustPaths(settings.trustPaths); !error.empty()) {
    std::cerr << "ekestrel-bridge: " << error << '\n';
    return 2;
  }

  // Log lines name requests and refusals, never card data.
  std::mutex logMutex;
  // The lock keeps lines whole when several threads log at once, and std::endl flushes each line
  // at once.
  const ekbridge::LogFunction log = [&logMutex](const std::string& line) {
    const std::lock_guard<std::mutex> lock(logMutex);
    std::cerr << "ekestrel-bridge: " << line << std::endl;
  };

  boost::asio::io_context io;
  const std::unique_ptr<ekbridge::CardService> cards =
      ekbridge::makeCardService(settings.trustPaths);
  ekbridge::Server server(io, settings, *cards, log);
  if (const std::string error = server.start(); !error.empty()) {
    std::cerr << "ekestrel-bridge: " << error << '\n';
    return 1;
  }
  std::string origins;
  for (const std::string& origin : settings.allowedOrigins) origins += " " + origin;
  log("version " + std::string(ekbridge::kBridgeVersion) + ", listening on port " +
      std::to_string(server.port()) + "; allowed origins:" + (origins.empty() ? " none" : origins));

  // The handler runs inside io.run() as an ordinary callback, not in signal context, so it may
  // take the log's mutex and call stop().
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    log("stopping");
    server.stop();
    io.stop();
  });
  io.run();
  return 0;
}

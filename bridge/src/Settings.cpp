// SPDX-License-Identifier: Apache-2.0
#include "Settings.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "AccessPolicy.h"

namespace ekbridge {

const char* const kBridgeUsage =
    "Usage: ekestrel-bridge [--port N [--port-file FILE]] [--allow-origin ORIGIN]...\n"
    "                       [--listen ADDRESS]... [--config FILE] [--reader PREFIX]\n"
    "                       [--trust PATH]...\n"
    "\n"
    "Serves card reads to web pages of the allowed origins, on loopback only.\n"
    "  --port N          the port (default 27482); 0 picks a free one\n"
    "  --port-file FILE  write the port listened on to FILE\n"
    "  --allow-origin O  allow the web origin O (scheme://host[:port]); may be repeated\n"
    "  --listen ADDRESS  127.0.0.1 or ::1 (default both); no other address is accepted\n"
    "  --config FILE     read this configuration file instead of the usual ones\n"
    "  --reader PREFIX   the reader the event stream watches (default every reader)\n"
    "  --trust PATH      anchor certificates for verified reads; may be repeated\n"
    "  --help            show this text\n";

namespace {

using nlohmann::json;

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<uint16_t> portOf(const std::string& text) {
  // Digits only, so signs, spaces and "0x50" fail. Five digits at most keep std::stol from
  // overflowing: "99999" still gets through here and fails the range check below, and "00080"
  // gives 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long value = std::stol(text);
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Only the two loopback addresses the Host check knows.
std::string checkListen(const std::string& address) {
  if (address == "127.0.0.1" || address == "::1") return "";
  return "refusing to listen on " + address +
         ": ekestrel-bridge serves loopback only (127.0.0.1 and ::1)";
}

std::string addOrigin(Settings& settings, const std::string& entry, const std::string& where) {
  const std::optional<std::string> origin = canonicalOrigin(entry);
  if (!origin) {
    return where + ": \"" + entry + "\" is not a web origin of the form scheme://host[:port]";
  }
  // Stores the form canonicalOrigin returned, not the entry as typed.
  settings.allowedOrigins.push_back(*origin);
  return "";
}

// Appends to out without clearing it, which lets trust paths from several files add up. Items
// before a bad one stay in out, so the caller has to give up its settings on an error.
std::string stringList(const json& value, const std::string& key, const std::string& where,
                       std::vector<std::string>& out) {
  if (!value.is_array()) return where + ": \"" + key + "\" must be a list of texts";
  for (const json& item : value) {
    if (!item.is_string()) return where + ": \"" + key + "\" must be a list of texts";
    out.push_back(item.get<std::string>());
  }
  return "";
}

// Reads one configuration file into settings; listen addresses replace the earlier ones.
std::string readConfigFile(const std::string& path, Settings& settings, bool mustExist) {
  std::ifstream in(path, std::ios::binary);
  // An optional file that cannot be opened counts as absent, whatever the reason.
  if (!in) return mustExist ? "cannot read the configuration file " + path : "";
  std::ostringstream text;
  text << in.rdbuf();
  const json config = json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    return path + ": not a JSON object";
  }
  for (const auto& [key, value] : config.items()) {
    std::vector<std::string> texts;
    std::string error;
    if (key == "allowedOrigins") {
      error = stringList(value, key, path, texts);
      for (const std::string& entry : texts) {
        // Stops adding at the first error, so that the first bad entry is the one reported.
        if (error.empty()) error = addOrigin(settings, entry, path);
      }
    } else if (key == "listen") {
      error = stringList(value, key, path, texts);
      for (const std::string& address : texts) {
        if (error.empty()) error = checkListen(address);
      }
      // An empty list would leave no address to listen on.
      if (texts.empty() && error.empty()) error = path + ": \"listen\" is empty";
      settings.listen = texts;
    } else if (key == "trust") {
      error = stringList(value, key, path, settings.trustPaths);
    } else if (key == "port") {
      // The unsigned check turns away -1, 80.5 and "80". The range is tested on 64 bits before
      // narrowing, as 65616 would otherwise become port 80.
      if (!value.is_number_unsigned() || value.get<uint64_t>() > 65535) {
        error = path + ": \"port\" must be a number from 0 to 65535";
      } else {
        settings.port = static_cast<uint16_t>(value.get<uint64_t>());
      }
    } else {
      // An unknown key is an error, so a misspelt setting does not go unnoticed.
      error = path + ": unknown setting \"" + key + "\"";
    }
    if (!error.empty()) return error;
  }
  return "";
}

SettingsResult failure(std::string error) { return {std::nullopt, std::move(error), false}; }

}  // namespace

// The order matters: the machine's file comes first and the user's second, so the user's port and
// listen addresses win, while origins and trust paths from both add up.
std::vector<std::string> defaultConfigFiles() {
#ifdef _WIN32
  std::vector<std::string> files;
  if (const std::string machine = environment("ProgramData"); !machine.empty()) {
    files.push_back(machine + "\\eKestrel\\bridge.json");
  }
  if (const std::string user = environment("APPDATA"); !user.empty()) {
    files.push_back(user + "\\eKestrel\\bridge.json");
  }
  return files;
#else
  std::vector<std::string> files{"/etc/ekestrel/bridge.json"};
  std::string base = environment("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME the usual ~/.config is used; with neither variable set only the
  // machine's file remains.
  if (base.empty() && !environment("HOME").empty()) base = environment("HOME") + "/.config";
  if (!base.empty()) files.push_back(base + "/ekestrel/bridge.json");
  return files;
#endif
}

// Collects the arguments first, then reads the files, then applies the arguments on top, so the
// command line wins wherever --config stands in it. Any error gives up the whole result.
SettingsResult parseSettings(const std::vector<std::string>& args,
                             const std::vector<std::string>& configFiles) {
  std::optional<std::string> configFile, port, portFile, reader;
  std::vector<std::string> origins, listen, trust;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Answers at once, so wrong arguments after --help are not noticed, while those before it have
    // already failed.
    if (arg == "--help" || arg == "-h") return {std::nullopt, "", true};
    const bool single = arg == "--config" || arg == "--port" || arg == "--port-file" ||
                        arg == "--reader";
    const bool repeated = arg == "--allow-origin" || arg == "--listen" || arg == "--trust";
    if (!single && !repeated) return failure("unknown argument: " + arg);
    if (i + 1 >= args.size()) return failure("option " + arg + " needs a value");
    // The next argument is taken as the value whatever it looks like: "--port --help" makes
    // "--help" the port, which is refused later.
    const std::string& value = args[++i];
    if (repeated) {
      (arg == "--allow-origin" ? origins : arg == "--listen" ? listen : trust).push_back(value);
      continue;
    }
    // portFile is the last resort of this chain, so a new single option must be added here as well
    // as above, or its value lands there.
    std::optional<std::string>& target = arg == "--config"  ? configFile
                                         : arg == "--port"  ? port
                                         : arg == "--reader" ? reader
                                                             : portFile;
    // Tests whether a value was given, not whether it is empty, so a repeat after an empty value
    // fails too.
    if (target) return failure("option " + arg + " given twice");
    target = value;
  }

  Settings settings;
  // A file named with --config replaces the usual ones and must exist; none of those is read then.
  if (configFile) {
    if (std::string error = readConfigFile(*configFile, settings, true); !error.empty()) {
      return failure(error);
    }
  } else {
    for (const std::string& file : configFiles) {
      if (std::string error = readConfigFile(file, settings, false); !error.empty()) {
        return failure(error);
      }
    }
  }
  for (const std::string& entry : origins) {
    if (std::string error = addOrigin(settings, entry, "--allow-origin"); !error.empty()) {
      return failure(error);
    }
  }
  for (const std::string& address : listen) {
    if (std::string error = checkListen(address); !error.empty()) return failure(error);
  }
  if (!listen.empty()) settings.listen = listen;
  settings.trustPaths.insert(settings.trustPaths.end(), trust.begin(), trust.end());
  if (port) {
    const std::optional<uint16_t> number = portOf(*port);
    if (!number) return failure("--port needs a number from 0 to 65535");
    settings.port = *number;
  }
  if (portFile) settings.portFile = *portFile;
  // Without --reader this stays unset, which makes the watch cover every reader.
  settings.watchedReader = reader;
  return {settings, "", false};
}

}  // namespace ekbridge

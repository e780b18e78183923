// SPDX-License-Identifier: Apache-2.0
// The allow-list's entries, the Host check and the settings, as tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "AccessPolicy.h"
#include "Settings.h"

namespace ekbridge {
namespace {

// Checks, without a running server, the rules that decide who may call the bridge and where it may
// listen. Configured origins pass through canonicalOrigin, which normalises or refuses them, while
// AccessPolicy compares the Host and Origin of a request as they arrive. The settings tests write
// small JSON files and pass them with command lines to parseSettings, then look at the merged
// result or at a fragment of the error. A new accepted or refused form usually needs only a new
// row in a table.
TEST(BridgeOrigin, AcceptsOnlyExactOrigins) {
  struct Case {
    const char* entry;
    const char* canonical;  // nullptr: refused
  };
  // Scheme and host are lowered and a scheme's default port is dropped, so https with :443 loses
  // it while :8443 stays. Ports 0 and 65536 lie just outside the valid range of 1 to 65535. Even a
  // lone trailing slash makes an entry a URL with a path, which is refused.
  const Case cases[] = {
      {"https://office.example", "https://office.example"},
      {"HTTPS://Office.Example", "https://office.example"},
      {"https://office.example:443", "https://office.example"},
      {"http://office.example:80", "http://office.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://office.example:8443", "https://office.example:8443"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"*", nullptr},
      {"https://*.example", nullptr},
      {"null", nullptr},
      {"https://office.example/", nullptr},
      {"https://office.example/app", nullptr},
      {"https://user@office.example", nullptr},
      {"ftp://office.example", nullptr},
      {"file://", nullptr},
      {"https://", nullptr},
      {"https://office.example:0", nullptr},
      {"https://office.example:65536", nullptr},
      {"https://office.example:", nullptr},
      {"https://office.example?x", nullptr},
      {"https://.example", nullptr},
      {"office.example", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> origin = canonicalOrigin(c.entry);
    if (c.canonical) {
      // ASSERT ends the test here, because the next line would otherwise dereference an empty
      // optional.
      ASSERT_TRUE(origin) << c.entry;
      EXPECT_EQ(*origin, c.canonical) << c.entry;
    } else {
      EXPECT_FALSE(origin) << c.entry << " gave " << origin.value_or("");
    }
  }
}

TEST(BridgeAccessPolicy, HostMustNameTheBridgeOnLoopback) {
  // The allow-list is empty: the Host check depends on the bridge's port alone, not on the
  // configured origins.
  const AccessPolicy policy({}, 27482);
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:27482", true},  {"localhost:27482", true}, {"LOCALHOST:27482", true},
      {"[::1]:27482", true},      {"127.0.0.1", false},      {"localhost", false},
      {"127.0.0.1:80", false},    {"evil.example:27482", false},
      {"127.0.0.2:27482", false}, {"localhost.evil.example:27482", false},
      {"", false},                {"127.0.0.1:27482 ", false}, {"[::1]", false},
      {"localhost.:27482", false}, {"127.0.0.1.:27482", false}, {"127.1:27482", false},
      {"0x7f000001:27482", false}, {"2130706433:27482", false},
      {"[::ffff:127.0.0.1]:27482", false}, {"[0:0:0:0:0:0:0:1]:27482", false},
      {"127.0.0.1:027482", false}, {"user@127.0.0.1:27482", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(policy.hostAllowed(host), allowed) << host;
}

TEST(BridgeAccessPolicy, OriginsMatchExactly) {
  const AccessPolicy policy({"https://office.example"}, 27482);
  const std::pair<const char*, bool> cases[] = {
      {"https://office.example", true},
      {"http://127.0.0.1:27482", true},  // the bridge's own pages
      {"http://localhost:27482", true},
      {"http://[::1]:27482", true},
      {"http://office.example", false},
      {"https://office.example:443", false},  // browsers never send the default port
      {"https://office.example.evil.example", false},
      {"https://evil.example", false},
      {"HTTPS://OFFICE.EXAMPLE", false},
      {"null", false},
      {"*", false},
      {"", false},
      {"http://127.0.0.1:27483", false},
      {"https://office.example/", false},
      {"https://office.example.", false},
      {"https://u@office.example", false},
      {" https://office.example", false},
      {"https://xn--ffice-2ra.example", false},  // a look-alike name
      {"https://127.0.0.1:27482", false},          // the bridge serves http only
      {"http://localhost.:27482", false},
  };
  for (const auto& [origin, allowed] : cases) {
    EXPECT_EQ(policy.originAllowed(origin), allowed) << origin;
  }
}

class BridgeSettings : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned. Writing the same name again replaces the file.
  std::string writeConfig(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "bridge-settings-" + name + ".json";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(BridgeSettings, RefusesEveryAddressButLoopback) {
  for (const char* address : {"0.0.0.0", "::", "192.168.1.10", "127.0.0.2", "localhost", ""}) {
    const SettingsResult result = parseSettings({"--listen", address}, {});
    EXPECT_FALSE(result.settings) << address;
    EXPECT_NE(result.error.find("loopback only"), std::string::npos) << result.error;
    // The valid ::1 comes first in the list, so a check that looked only at the first entry would
    // fail this test.
    const std::string config =
        writeConfig("listen", std::string("{\"listen\": [\"::1\", \"") + address + "\"]}");
    const SettingsResult fromFile = parseSettings({"--config", config}, {});
    EXPECT_FALSE(fromFile.settings) << address;
    EXPECT_NE(fromFile.error.find("loopback only"), std::string::npos) << fromFile.error;
  }
  const SettingsResult loopback = parseSettings({"--listen", "::1"}, {});
  ASSERT_TRUE(loopback.settings) << loopback.error;
  EXPECT_EQ(loopback.settings->listen, std::vector<std::string>{"::1"});
}

TEST_F(BridgeSettings, MachineThenUserThenCommandLine) {
  const std::string machine =
      writeConfig("machine", R"({"allowedOrigins": ["https://a.example"], "port": 30000})");
  const std::string user =
      writeConfig("user", R"({"allowedOrigins": ["https://B.example:8443"], "port": 30001})");
  // Origins add up over the three sources, in reading order and in canonical form, while the port
  // is replaced each time: 30000, then 30001, then 0. The last path does not exist and must not
  // cause an error.
  const SettingsResult result = parseSettings(
      {"--allow-origin", "http://localhost:5173", "--port", "0", "--port-file", "p"},
      {machine, user, ::testing::TempDir() + "missing.json"});
  ASSERT_TRUE(result.settings) << result.error;
  EXPECT_EQ(result.settings->allowedOrigins,
            (std::vector<std::string>{"https://a.example", "https://b.example:8443",
                                      "http://localhost:5173"}));
  EXPECT_EQ(result.settings->port, 0);
  EXPECT_EQ(result.settings->portFile, "p");
  const SettingsResult defaults = parseSettings({}, {});
  ASSERT_TRUE(defaults.settings);
  EXPECT_EQ(defaults.settings->port, kDefaultPort);
  EXPECT_TRUE(defaults.settings->allowedOrigins.empty());
}

TEST_F(BridgeSettings, RefusesWrongSettings) {
  // Each text is paired with a fragment its error must contain, so a file refused for another
  // reason still fails the test. A port must be a whole JSON number in range: 27482.5 and the text
  // "27482" are both refused. The misspelt allowOrigins shows that unknown names are reported
  // instead of ignored.
  const std::pair<const char*, const char*> files[] = {
      {R"({"allowedOrigins": ["*"]})", "not a web origin"},
      {R"({"allowedOrigins": "https://a.example"})", "must be a list"},
      {R"({"allowedOrigins": ["https://a.example/path"]})", "not a web origin"},
      {R"({"port": 70000})", "\"port\""},
      {R"({"port": -1})", "\"port\""},
      {R"({"port": 27482.5})", "\"port\""},
      {R"({"port": "27482"})", "\"port\""},
      {R"({"allowedOrigins": ["null"]})", "not a web origin"},
      {R"({"allowedOrigins": ["http://localhost:27482/"]})", "not a web origin"},
      {R"({"listen": ["::ffff:127.0.0.1"]})", "refusing to listen"},
      {R"({"listen": ["0.0.0.0"]})", "refusing to listen"},
      {R"({"listen": ["localhost"]})", "refusing to listen"},
      {R"({"allowOrigins": []})", "unknown setting"},
      {R"({"listen": []})", "empty"},
      {R"([1])", "not a JSON object"},
      {R"({"port": )", "not a JSON object"},
  };
  // The running number gives each text its own file, so no case can read what another one wrote.
  int index = 0;
  for (const auto& [text, error] : files) {
    const std::string path = writeConfig("wrong" + std::to_string(index++), text);
    const SettingsResult result = parseSettings({"--config", path}, {});
    EXPECT_FALSE(result.settings) << text;
    EXPECT_NE(result.error.find(error), std::string::npos) << text << ": " << result.error;
  }
  // An option given twice is an error, not a case of the last one winning. A file named with
  // --config must exist, unlike the files of the default list, which may be missing.
  const std::vector<std::vector<std::string>> lines = {
      {"--allow-origin", "*"},       {"--port", "65536"},    {"--port", "x"},
      {"--port", "1", "--port", "2"}, {"--config"},          {"--unknown"},
      {"--config", "/nonexistent/bridge.json"},
  };
  for (const auto& line : lines) {
    EXPECT_FALSE(parseSettings(line, {}).settings) << line[0];
  }
}

}  // namespace
}  // namespace ekbridge

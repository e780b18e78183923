// SPDX-License-Identifier: Apache-2.0
// The print view's pieces in C++: the layout names every field of every section, and the
// standalone page keeps card texts inside its JSON, whatever they hold.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CardRead.h"
#include "Options.h"
#include "PrintView.h"

namespace ekbridge {
namespace {

using nlohmann::json;

// Checks what the print view is built from: the layout JSON, the standalone page, the served files
// and the option that names the page's output file. The layout is compared with the core's field
// tables, and the standalone page is taken apart as text to find its embedded data and parse it
// again. The tests share no state and start no server.
TEST(BridgePrintView, LayoutIsTheCoresFieldTables) {
  const json layout = json::parse(layoutJson());
  EXPECT_EQ(layout, json::parse(ekcore::renderJson(ekcore::fieldTables())));
  size_t fields = 0;
  for (const auto& [key, section] : layout.items()) {
    EXPECT_TRUE(section["title"].is_string()) << key;
    for (const json& field : section["fields"]) {
      EXPECT_TRUE(field["code"].is_string() && field["label"].is_string()) << field.dump();
      ++fields;
    }
  }
  // Guards against an empty layout, for which the loops above would pass without checking a field.
  EXPECT_GT(fields, 30u);
}

TEST(BridgePrintView, CardTextsCannotLeaveTheDataElement) {
  const std::string hostile = "</script><script>document.title='pwned'</script><!-- & >";
  const std::string card =
      json{{"reader", "R"}, {"vehicle", {{"make", hostile}}}}.dump(2);
  const std::string page = standalonePage(card, "2026-01-01T00:00:00Z", "1.0");
  ASSERT_FALSE(page.empty());
  const size_t start = page.find("<script type=\"application/json\" id=\"card-data\">");
  ASSERT_NE(start, std::string::npos);
  const size_t dataStart = page.find('>', start) + 1;
  // The first closing tag after the data is where an HTML parser would end the element. If the
  // hostile text kept its own tag, the data would be cut short there and would no longer parse.
  const size_t end = page.find("</script>", dataStart);
  const std::string data = page.substr(dataStart, end - dataStart);
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_EQ(data.find('>'), std::string::npos);
  EXPECT_EQ(data.find('&'), std::string::npos);
  // The data means the same card.
  EXPECT_EQ(json::parse(data)["card"]["vehicle"]["make"], hostile);
  // The sections in the order every face shows them.
  const nlohmann::ordered_json embedded = nlohmann::ordered_json::parse(data);
  // Plain json sorts its keys, which would hide a wrong order; ordered_json keeps them as written.
  const nlohmann::ordered_json tables = ekcore::fieldTables();
  std::vector<std::string> order, expected;
  for (const auto& item : embedded["layout"].items()) order.push_back(item.key());
  for (const auto& item : tables.items()) expected.push_back(item.key());
  EXPECT_EQ(order, expected);
  // First and last occurrence are the same only when there is one.
  EXPECT_EQ(page.find("pwned"), page.rfind("pwned"));  // once, inside the data
  // A card text that is not JSON gives an empty page instead of an exception.
  EXPECT_EQ(standalonePage("not json", "", ""), "");
}

TEST(BridgePrintView, ServesItsFiles) {
  for (const char* path : {"/print", "/print.css", "/render.js", "/print-page.js", "/ekestrel-bridge.js"}) {
    const WebFile* file = webFile(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_FALSE(file->body.empty()) << path;
  }
  // Paths are looked up as they stand, so a trailing slash is enough to miss.
  EXPECT_EQ(webFile("/../etc/passwd"), nullptr);
  EXPECT_EQ(webFile("/print/"), nullptr);
}

}  // namespace
}  // namespace ekbridge

namespace ekbridge {
namespace {

TEST(BridgePrintView, HtmlOptionOfEkestrelRead) {
  const ekread::ParsedOptions read = ekread::parseOptions({"--verify", "--html", "card.html"});
  ASSERT_TRUE(read.options) << read.error;
  EXPECT_EQ(read.options->htmlPath, "card.html");
  // The option needs a file name that is not empty, may be given once, and does not go together
  // with listing, watching or raw output.
  const std::vector<std::vector<std::string>> wrong = {
      {"--html"}, {"--html", ""}, {"--list", "--html", "x"}, {"--watch", "--html", "x"},
      {"--raw", "1", "--out", "d", "--html", "x"}, {"--html", "x", "--html", "y"}};
  for (const auto& args : wrong) {
    EXPECT_FALSE(ekread::parseOptions(args).options) << args.size() << " " << args[0];
  }
}

}  // namespace
}  // namespace ekbridge

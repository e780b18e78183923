// SPDX-License-Identifier: Apache-2.0
#include "PrintView.h"

#include <nlohmann/json.hpp>

#include "JsonText.h"

#include "CardRead.h"

namespace ekbridge {
namespace {

// Ordered, so that the sections stay in the order every face shows them.
using json = nlohmann::ordered_json;

std::string_view fileBody(std::string_view path) {
  const WebFile* file = webFile(path);
  return file ? file->body : std::string_view();
}

// JSON inside a script element: no "<" may end it, and no "&" or ">" reads as markup either.
// These three occur only inside JSON strings, where the \u form means the same character.
std::string scriptSafe(const std::string& jsonText) {
  std::string result;
  result.reserve(jsonText.size());
  for (char c : jsonText) {
    if (c == '<') result += "\\u003c";
    else if (c == '>') result += "\\u003e";
    else if (c == '&') result += "\\u0026";
    else result += c;
  }
  return result;
}

}  // namespace

const WebFile* webFile(std::string_view path) {
  for (size_t i = 0; i < kWebFileCount; ++i) {
    if (path == kWebFiles[i].path) return &kWebFiles[i];
  }
  return nullptr;
}

std::string layoutJson() { return ekcore::renderJson(ekcore::fieldTables()); }

std::string standalonePage(const std::string& cardJson, const std::string& readAt,
                           const std::string& version) {
  const json card = json::parse(cardJson, nullptr, false);
  if (card.is_discarded() || !card.is_object()) return "";
  const json data{{"card", card},
                  {"layout", ekcore::fieldTables()},
                  {"meta", {{"readAt", readAt}, {"version", version}}}};
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      "<title>Vehicle registration certificate</title>\n<style>\n";
  page += fileBody("/print.css");
  page += "</style>\n</head>\n<body>\n<main id=\"certificate\"></main>\n"
          "<script type=\"application/json\" id=\"card-data\">";
  page += scriptSafe(jsonText(data));
  page += "</script>\n<script>\n";
  page += fileBody("/render.js");
  page += "\nekestrelPrintView.renderFromElement(\"card-data\", "
          "document.getElementById(\"certificate\"));\n</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace ekbridge

// SPDX-License-Identifier: Apache-2.0
#include "CardJson.h"

#include <stdexcept>

#include "Authenticity.h"
#include "StatusText.h"
#include "TextEncoding.h"
#include "eKestrelCore.h"

namespace ekcore {
namespace {

// Turns the bytes read from a card into one JSON object, and turns such JSON into text for a
// terminal. textValue and displayValue are two ends of one rule: bytes that are not UTF-8 travel
// as a "hex" object and are shown in brackets. cardJson, readersJson and errorJson build the
// different shapes, and renderText tells them apart by their keys alone. Rendering walks the field
// tables rather than the JSON, so the order of keys in the input does not affect the text.
constexpr size_t kCodeColumn = 7;  // "C.1.1" plus room
constexpr size_t kIndexColumn = 4;

std::string padded(std::string text, size_t width) {
  // A text as wide as the column gets no space after it; "C.1.1" is five characters and gets two.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

const SectionSpec* const kSections[] = {&kDocumentSection, &kVehicleSection, &kPersonalSection};

void renderSection(std::string& out, const SectionSpec& section, const Json& values) {
  std::string lines;
  for (size_t i = 0; i < section.fieldCount; ++i) {
    const FieldSpec& field = section.fields[i];
    const auto value = values.find(field.key);
    if (value == values.end()) continue;
    lines += "  " + padded(field.code, kCodeColumn) + field.label + ": " + displayValue(*value) +
             '\n';
  }
  // The title is written only once some field has produced a line, so a section without values
  // leaves no bare heading.
  if (!lines.empty()) out += '\n' + std::string(section.title) + '\n' + lines;
}

std::string renderCard(const Json& card) {
  std::string out = "Reader: " + displayValue(card.at("reader")) + '\n';
  for (const SectionSpec* section : kSections) {
    const auto values = card.find(section->key);
    if (values != card.end()) renderSection(out, *section, *values);
  }
  if (const auto authenticity = card.find("authenticity"); authenticity != card.end()) {
    out += renderAuthenticity(*authenticity);
  }
  return out;
}

std::string renderReaders(const Json& readers) {
  if (readers.empty()) return "No readers.\n";
  std::string out;
  for (size_t i = 0; i < readers.size(); ++i) {
    out += "  " + padded(std::to_string(i + 1), kIndexColumn) + displayValue(readers[i]) + '\n';
  }
  return out;
}

}  // namespace

Json textValue(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return Json{{"hex", hexText(bytes)}};
}

std::string displayValue(const Json& value) {
  if (value.is_string()) return displayText(value.get_ref<const std::string&>());
  return "[hex " + value.at("hex").get<std::string>() + "]";
}

Json cardJson(std::string_view readerName, const CardData& card) {
  Json json{{"reader", textValue(readerName)}};
  for (const SectionData& data : sectionsOf(card)) {
    // Starts as an object, not null, so a section with no present field still appears as {}.
    Json section = Json::object();
    for (const PresentField& present : presentFields(*data.section, data.structure)) {
      section[present.field->key] = textValue(present.bytes);
    }
    json[data.section->key] = std::move(section);
  }
  return json;
}

Json readersJson(const std::vector<ReaderEntry>& readers) {
  Json names = Json::array();
  for (const ReaderEntry& reader : readers) names.push_back(textValue(reader.name));
  return Json{{"readers", std::move(names)}};
}

Json errorJson(int32_t status, const std::string& action) {
  const StatusInfo info = statusInfo(status);
  return Json{{"error",
               {{"status", status},
                {"statusName", info.name},
                {"statusText", info.explanation},
                {"action", action}}}};
}

std::string renderText(const Json& json) {
  try {
    // "error" is tested first and the card comes last, as the fallback. The name and text are
    // looked up again from the status number; "statusName" and "statusText" in the JSON are not
    // read.
    if (const auto error = json.find("error"); error != json.end()) {
      return error->at("action").get<std::string>() + ": " +
             describeStatus(error->at("status").get<int32_t>()) + '\n';
    }
    if (const auto readers = json.find("readers"); readers != json.end()) {
      return renderReaders(*readers);
    }
    if (json.contains("signature")) return tripleLine(json) + '\n';
    return renderCard(json);
  } catch (const Json::exception& e) {
    // A missing key or a value of the wrong type ends here, which lets ekcRenderText answer with
    // EK_ERROR_INVALID_DATA.
    throw std::invalid_argument(std::string("not a card's JSON: ") + e.what());
  }
}

std::string renderJson(const Json& json, bool oneLine) {
  // An indent of -1 means one line. With "replace", bytes that are not UTF-8 become U+FFFD instead
  // of making dump throw.
  return json.dump(oneLine ? -1 : 2, ' ', false, Json::error_handler_t::replace) + '\n';
}

Json fieldTables() {
  Json tables;
  for (const SectionSpec* section : kSections) {
    Json fields = Json::array();
    for (size_t i = 0; i < section->fieldCount; ++i) {
      const FieldSpec& field = section->fields[i];
      fields.push_back({{"key", field.key},
                        {"code", field.code},
                        {"label", field.label},
                        {"size", field.areaSize},
                        {"date", field.isDate}});
    }
    tables[section->key] = {{"title", section->title}, {"fields", std::move(fields)}};
  }
  return tables;
}

int exitStatus(const Json& json) {
  // A plain read has no "authenticity" and counts as success; with one, the verdict decides.
  if (!json.is_object() || json.contains("error")) return EKC_EXIT_FAILURE;
  const auto authenticity = json.find("authenticity");
  if (authenticity == json.end()) return EKC_EXIT_SUCCESS;
  return exitStatusOfVerdict(authenticity->value("verdict", ""));
}

}  // namespace ekcore

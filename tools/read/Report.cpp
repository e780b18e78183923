#include "Report.h"

#include "TextEncoding.h"

namespace ekread {
namespace {

constexpr size_t kCodeColumn = 7;  // "C.1.1" plus room

std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

void writeTextSection(std::ostream& out, const SectionData& data) {
  const std::vector<PresentField> fields = presentFields(*data.section, data.structure);
  if (fields.empty()) return;
  out << '\n' << data.section->title << '\n';
  for (const PresentField& present : fields) {
    out << "  " << padded(present.field->code, kCodeColumn) << present.field->label << ": "
        << displayText(present.bytes) << '\n';
  }
}

// The white space of one JSON layout.
struct JsonSpacing {
  const char* newline;
  const char* outer;      // before a member of the object
  const char* inner;      // before a member of a section
  const char* separator;  // between members
};

JsonSpacing spacingOf(JsonLayout layout) {
  if (layout == JsonLayout::OneLine) return {"", "", "", ", "};
  return {"\n", "  ", "    ", ",\n"};
}

void writeJsonSection(std::ostream& out, const SectionData& data, bool last,
                      const JsonSpacing& spacing) {
  out << spacing.outer << jsonString(data.section->key) << ": {";
  const std::vector<PresentField> fields = presentFields(*data.section, data.structure);
  for (size_t i = 0; i < fields.size(); ++i) {
    out << (i == 0 ? spacing.newline : spacing.separator) << spacing.inner
        << jsonString(fields[i].field->key) << ": " << jsonValue(fields[i].bytes);
  }
  if (!fields.empty()) out << spacing.newline << spacing.outer;
  out << "}" << (last ? spacing.newline : spacing.separator);
}

}  // namespace

void writeText(std::ostream& out, std::string_view readerName, const CardData& card) {
  out << "Reader: " << displayText(readerName) << '\n';
  for (const SectionData& data : sectionsOf(card)) writeTextSection(out, data);
}

void writeJson(std::ostream& out, std::string_view readerName, const CardData& card,
               JsonLayout layout, const std::string& lastMembers) {
  const JsonSpacing spacing = spacingOf(layout);
  const std::vector<SectionData> sections = sectionsOf(card);
  out << "{" << spacing.newline << spacing.outer << "\"reader\": " << jsonValue(readerName)
      << spacing.separator;
  for (size_t i = 0; i < sections.size(); ++i) {
    writeJsonSection(out, sections[i], i + 1 == sections.size() && lastMembers.empty(), spacing);
  }
  out << lastMembers << "}\n";
}

void writeReaderList(std::ostream& out, const std::vector<ReaderEntry>& readers, bool json) {
  if (json) {
    out << "{\"readers\": [";
    for (size_t i = 0; i < readers.size(); ++i) {
      out << (i == 0 ? "" : ", ") << jsonValue(readers[i].name);
    }
    out << "]}\n";
    return;
  }
  if (readers.empty()) out << "No readers.\n";
  for (const ReaderEntry& reader : readers) {
    out << "  " << padded(std::to_string(reader.index + 1), 4) << displayText(reader.name) << '\n';
  }
}

}  // namespace ekread

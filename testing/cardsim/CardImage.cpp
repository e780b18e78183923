// SPDX-License-Identifier: Apache-2.0
#include "cardsim/CardImage.h"

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cardsim/FormatError.h"
#include "cardsim/Hex.h"
#include "cardsim/RegistrationLayout.h"
#include "cardsim/Tlv.h"

namespace cardsim {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads the JSON description of a virtual card into a CardImage, and writes a decoded registration
// file back as a JSON entry. Parsing runs from the file or text to the root object and then down
// to single values, each helper receiving the dotted path of its value, so that an error names its
// place. The first fault throws FormatError and no partial image is returned. Order matters in the
// root object: the application identifier must be known before files are encoded, and the length
// form before the chunk size is checked.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw FormatError(where + ": " + what); }

// High byte first, so 0xD001 is turned into the bytes D0 01 and then into text.
std::string fileIdText(uint16_t fileId) {
  return toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId & 0xFF)});
}

// Optional members are looked up by name, so without this check a misspelled key would be silently
// ignored. Callers make sure first that the value is an object.
void checkKeys(const json& object, const std::string& where, std::initializer_list<const char*> allowed) {
  for (const auto& item : object.items()) {
    bool known = false;
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) fail(where, "unknown key \"" + item.key() + "\"");
  }
}

// Null means the key is absent. A key with a JSON null value still gives a pointer, so it is then
// refused by the type checks instead of counting as left out. The pointer refers into object and
// must not outlive it.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Both bounds are inclusive, and high must not be negative because it is also compared as
// unsigned. A number written with a fraction, even 1.0, is refused.
int64_t integerIn(const json& value, const std::string& where, int64_t low, int64_t high) {
  if (!value.is_number_integer()) fail(where, "expected a whole number");
  // Large unsigned values are caught before conversion: 18446744073709551615 would become -1 as an
  // int64_t.
  bool tooLarge = value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high);
  int64_t number = tooLarge ? high : value.get<int64_t>();
  if (tooLarge || number < low || number > high) {
    fail(where, "expected a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return number;
}

// A hex text, or an array of hex texts joined, so that long contents can be split into lines.
ByteVector hexValue(const json& value, const std::string& where) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_array()) {
    for (const json& part : value) {
      if (!part.is_string()) fail(where, "expected hex texts in the array");
      // The parts are joined before parsing, so a part may end in the middle of a byte: "3" and
      // "B02" give 3B 02.
      text += part.get<std::string>();
    }
  } else {
    fail(where, "expected a hex text");
  }
  try {
    return parseHex(text);
  } catch (const FormatError& error) {
    // The parser's message does not know which value it was given, so it is thrown again with the
    // path in front.
    fail(where, error.what());
  }
}

// The bounds count decoded bytes, not hex digits, and both are inclusive.
ByteVector hexOfSize(const json& value, const std::string& where, size_t low, size_t high) {
  ByteVector bytes = hexValue(value, where);
  if (bytes.size() < low || bytes.size() > high) {
    fail(where, "expected " + std::to_string(low) + (low == high ? "" : " to " + std::to_string(high)) + " bytes");
  }
  return bytes;
}

// A plain text stands for its own bytes and is not read as hex: "41" gives 34 31, while {"hex":
// "41"} gives the single byte 41.
ByteVector fieldValue(const FieldSpec& field, const json& value, const std::string& where) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return ByteVector(text.begin(), text.end());
  }
  if (value.is_object()) {
    checkKeys(value, where, {"hex"});
    const json* hex = member(value, "hex");
    if (!hex) fail(where, "expected {\"hex\": ...}");
    return hexValue(*hex, where + ".hex");
  }
  // Fractions are let in here too, so that integerIn reports them as not whole.
  if (field.kind == FieldKind::Byte && value.is_number()) {
    return {static_cast<uint8_t>(integerIn(value, where, 0, 255))};
  }
  fail(where, field.kind == FieldKind::Byte ? "expected a number from 0 to 255 or {\"hex\": ...}"
                                            : "expected a text or {\"hex\": ...}");
}

RegistrationContent registrationFrom(uint16_t fileId, const json& fields, const json* dataTemplate,
                                     const std::string& where) {
  const RegistrationLayout* layout = registrationLayout(fileId);
  if (!layout) fail(where, "only D001, D011, D021 and D031 are given by fields");
  if (!fields.is_object()) fail(where + ".fields", "expected an object of fields");
  RegistrationContent content;
  for (const auto& item : fields.items()) {
    const FieldSpec* field = layout->find(item.key());
    const std::string place = where + ".fields." + item.key();
    if (!field) fail(place, "no such field in " + fileIdText(fileId));
    content.fields[item.key()] = fieldValue(*field, item.value(), place);
  }
  if (dataTemplate) {
    ByteVector tag = hexOfSize(*dataTemplate, where + ".dataTemplate", 1, 2);
    // A single byte 61 gives 0x0061; the two bytes 7F 2E give 0x7F2E.
    content.dataTemplate = static_cast<uint16_t>(tag.size() == 1 ? tag[0] : tag[0] << 8 | tag[1]);
  }
  return content;
}

// A text or array is the content itself; an object gives it by hex or by fields and may add
// padding and an FCP. A missing FCP stays unset, so that the default one applies.
CardFile fileFrom(uint16_t fileId, const json& value, const ByteVector& aid, const std::string& where) {
  CardFile file;
  if (!value.is_object()) {
    file.content = hexValue(value, where);
  } else {
    checkKeys(value, where, {"hex", "fields", "dataTemplate", "fcp", "padding", "paddingByte"});
    const json* hex = member(value, "hex");
    const json* fields = member(value, "fields");
    const json* dataTemplate = member(value, "dataTemplate");
    // The negations are equal when both members are present or both are missing, so exactly one
    // passes.
    if (!hex == !fields) fail(where, "give the file either by \"hex\" or by \"fields\"");
    if (dataTemplate && !fields) fail(where, "\"dataTemplate\" goes with \"fields\"");
    file.content = hex ? hexValue(*hex, where + ".hex")
                       : encodeRegistrationFile(fileId, registrationFrom(fileId, *fields, dataTemplate, where), aid);
    uint8_t paddingByte = 0;
    if (const json* byte = member(value, "paddingByte")) paddingByte = hexOfSize(*byte, where + ".paddingByte", 1, 1)[0];
    if (const json* padding = member(value, "padding")) {
      // Padding is a number of bytes to add, not a final size: 100 bytes with a padding of 28
      // become 128.
      file.content.resize(file.content.size() + integerIn(*padding, where + ".padding", 0, kMaxFileSize), paddingByte);
    }
    if (const json* fcp = member(value, "fcp")) file.fcp = hexValue(*fcp, where + ".fcp");
  }
  // Checked after padding, so the limit covers the whole file however it was given.
  if (file.content.size() > kMaxFileSize) {
    fail(where, "the file holds " + std::to_string(file.content.size()) + " bytes, more than 65535");
  }
  return file;
}

uint16_t fileIdFrom(const std::string& key, const std::string& where) {
  if (key.size() != 4) fail(where, "a file identifier has four hex digits");
  // The key is wrapped in a JSON text so that the common hex check can be used on it.
  ByteVector id = hexOfSize(json(key), where, 2, 2);
  return static_cast<uint16_t>(id[0] << 8 | id[1]);
}

// Takes one of three shapes: muteFrom alone, removeAfter alone, or a command with exactly one kind
// of answer. Faults are applied in array order, so a later answer for the same command replaces an
// earlier one.
void addFault(FaultScript& script, const json& fault, const std::string& where) {
  if (!fault.is_object()) fail(where, "expected an object");
  checkKeys(fault, where, {"command", "status", "response", "mute", "muteFrom", "removeAfter"});
  // Keeps the casts to int32_t below free of loss.
  constexpr int64_t kMaxCount = INT32_MAX;
  if (const json* from = member(fault, "muteFrom")) {
    if (fault.size() != 1) fail(where, "\"muteFrom\" stands alone");
    script.muteFrom(static_cast<int32_t>(integerIn(*from, where + ".muteFrom", 1, kMaxCount)));
    return;
  }
  if (const json* after = member(fault, "removeAfter")) {
    if (fault.size() != 1) fail(where, "\"removeAfter\" stands alone");
    script.removeAfter(static_cast<int32_t>(integerIn(*after, where + ".removeAfter", 0, kMaxCount)));
    return;
  }
  const json* command = member(fault, "command");
  if (!command || fault.size() != 2) fail(where, "expected \"command\" and one of \"status\", \"response\", \"mute\"");
  auto number = static_cast<int32_t>(integerIn(*command, where + ".command", 1, kMaxCount));
  if (const json* status = member(fault, "status")) {
    ByteVector sw = hexOfSize(*status, where + ".status", 2, 2);
    script.status(number, static_cast<uint16_t>(sw[0] << 8 | sw[1]));
  } else if (const json* response = member(fault, "response")) {
    script.response(number, hexValue(*response, where + ".response"));
  } else {
    // The key must exist here: unknown keys, muteFrom and removeAfter are already ruled out, and
    // the object has two members of which one is the command.
    const json& mute = fault.at("mute");
    if (!mute.is_boolean() || !mute.get<bool>()) fail(where + ".mute", "expected true");
    script.muteAt(number);
  }
}

// Comparing a JSON value of another type with a text is simply unequal, so a number or null also
// ends in the message below.
Protocol protocolFrom(const json& value, const std::string& where) {
  if (value == "T=0") return kT0;
  if (value == "T=1") return kT1;
  fail(where, "expected \"T=0\" or \"T=1\"");
}

LengthForm lengthFormFrom(const json& value, const std::string& where) {
  if (value == "minimal") return LengthForm::Minimal;
  if (value == "oneByte") return LengthForm::OneByte;
  if (value == "twoByte") return LengthForm::TwoByte;
  fail(where, "expected \"minimal\", \"oneByte\" or \"twoByte\"");
}

CardImage imageFrom(const json& root) {
  if (!root.is_object()) fail("image", "expected an object");
  checkKeys(root, "image", {"description", "atr", "protocol", "aid", "chunkSize", "chunkLengthForm", "files", "faults"});
  CardImage image;
  const json* atr = member(root, "atr");
  const json* protocol = member(root, "protocol");
  // With neither member the defaults of CardImage stay. One alone determines the other, and when
  // both are given they are kept as they are, without being compared.
  if (atr) image.atr = hexOfSize(*atr, "atr", 2, 33);
  if (protocol) image.protocol = protocolFrom(*protocol, "protocol");
  if (protocol && !atr) image.atr = defaultAtr(image.protocol);
  if (atr && !protocol) image.protocol = protocolFromAtr(image.atr);
  if (const json* aid = member(root, "aid")) image.aid = hexOfSize(*aid, "aid", 1, 16);
  if (const json* form = member(root, "chunkLengthForm")) image.chunkLengthForm = lengthFormFrom(*form, "chunkLengthForm");
  if (const json* chunk = member(root, "chunkSize")) {
    // The forms with a single length byte cannot express more than 255. A missing chunkSize leaves
    // 0, the automatic size, but an explicit 0 is refused.
    int64_t most = image.chunkLengthForm == LengthForm::Minimal ? kMaxFileSize : 255;
    image.chunkSize = static_cast<int32_t>(integerIn(*chunk, "chunkSize", 1, most));
  }
  if (const json* files = member(root, "files")) {
    if (!files->is_object()) fail("files", "expected an object of files by identifier");
    for (const auto& item : files->items()) {
      const std::string where = "files." + item.key();
      uint16_t id = fileIdFrom(item.key(), where);
      // Keys of a parsed object are unique, so this catches two differently written keys that give
      // the same identifier.
      if (image.files.count(id)) fail(where, "the file is given twice");
      image.files[id] = fileFrom(id, item.value(), image.aid, where);
    }
  }
  if (const json* faults = member(root, "faults")) {
    if (!faults->is_array()) fail("faults", "expected an array");
    for (size_t i = 0; i < faults->size(); ++i) addFault(image.faults, (*faults)[i], "faults[" + std::to_string(i) + "]");
  }
  return image;
}

// Texts that read back the same from a JSON string: valid UTF-8 without control characters.
bool isPlainText(const ByteVector& bytes) {
  // Smallest code point allowed for each number of continuation bytes. It rejects overlong forms:
  // C0 80 decodes to 0, which is below 0x80.
  static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t lead = bytes[i];
    // The number of continuation bytes the lead byte announces; 4 marks a byte that cannot start a
    // sequence.
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || i + extra >= bytes.size()) return false;
    // The shifted mask keeps the payload bits of the lead byte. For E2 82 AC it gives 2, then
    // 0x82, then 0x20AC.
    uint32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      point = point << 6 | (bytes[i + k] & 0x3F);
    }
    bool control = point < 0x20 || (point >= 0x7F && point < 0xA0);
    bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    if (control || surrogate || point < kSmallest[extra] || point > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

// Picks a form that fieldValue reads back to the same bytes. The number comes first, so a Byte
// field holding 41 hex is written as 65 and not as "A"; a Byte field of another length falls
// through to text or hex.
ordered_json fieldJson(const FieldSpec& field, const ByteVector& value) {
  if (field.kind == FieldKind::Byte && value.size() == 1) return value[0];
  if (isPlainText(value)) return std::string(value.begin(), value.end());
  return ordered_json{{"hex", toHex(value)}};
}

}  // namespace

const ByteVector& registrationAid() {
  // Built on first use, so it is ready even when a card image is constructed during static
  // initialisation.
  static const ByteVector aid{0xA0, 0x00, 0x00, 0x00, 0x77, 0x01, 0x08, 0x00,
                              0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0xAD, 0xF2};
  return aid;
}

// Both agree with protocolFromAtr. In the T=1 value, 81 announces TD1 and one historical byte, 01
// is TD1, 00 the historical byte and 80 the check byte, which makes the XOR from 81 onwards zero.
ByteVector defaultAtr(Protocol protocol) {
  return protocol == kT0 ? ByteVector{0x3B, 0x02, 0x14, 0x50} : ByteVector{0x3B, 0x81, 0x01, 0x00, 0x80};
}

Protocol protocolFromAtr(const ByteVector& atr) {
  if (atr.size() < 2 || !(atr[1] & 0x80)) return kT0;
  // TA1, TB1 and TC1 come before TD1 when T0 announces them.
  size_t td1 = 2 + ((atr[1] >> 4) & 1) + ((atr[1] >> 5) & 1) + ((atr[1] >> 6) & 1);
  // With F0 as the second byte, TA1, TB1 and TC1 move TD1 to index 5. An ATR that ends before TD1,
  // or one offering a protocol other than 1 there, counts as T=0.
  return td1 < atr.size() && (atr[td1] & 0x0F) == 1 ? kT1 : kT0;
}

ByteVector defaultFcp(uint16_t fileId, size_t size) {
  auto high = [](size_t v) { return static_cast<uint8_t>(v >> 8 & 0xFF); };
  auto low = [](size_t v) { return static_cast<uint8_t>(v & 0xFF); };
  // 0E counts the 14 bytes after it and must follow any change to them. File D001 with 300 bytes
  // gets 80 02 01 2C and 83 02 D0 01.
  return {0x62, 0x0E, 0x80, 0x02, high(size), low(size), 0x82, 0x01, 0x01,
          0x83, 0x02, high(fileId), low(fileId), 0x8A, 0x01, 0x05};
}

CardImage& CardImage::withFile(uint16_t fileId, ByteVector content) {
  // Replaces an earlier file of the same identifier, including its own FCP.
  files[fileId] = CardFile{std::move(content), std::nullopt};
  return *this;
}

// Encodes with the aid the image has at this moment, so a different aid must be set before the
// call.
CardImage& CardImage::withRegistration(uint16_t fileId, const RegistrationContent& content) {
  return withFile(fileId, encodeRegistrationFile(fileId, content, aid));
}

CardImage parseImage(const std::string& jsonText) {
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::parse_error& error) {
    fail("image", error.what());
  }
  return imageFrom(root);
}

CardImage loadImage(const std::string& path) {
  // Binary mode keeps the bytes unchanged on platforms that translate line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError(path + ": cannot be opened");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return parseImage(text);
  } catch (const FormatError& error) {
    throw FormatError(path + ": " + error.what());
  }
}

// Fields come out in layout order, and values that parsing would assume anyway are left out, such
// as the layout's own data template or a zero padding byte.
std::string registrationToJson(uint16_t fileId, const DecodedRegistration& decoded) {
  const RegistrationLayout* layout = registrationLayout(fileId);
  if (!layout) throw FormatError(fileIdText(fileId) + " is not a registration file");
  ordered_json fields = ordered_json::object();
  for (const FieldSpec& field : layout->fields) {
    auto found = decoded.fields.find(field.name);
    if (found != decoded.fields.end()) fields[field.name] = fieldJson(field, found->second);
  }
  ordered_json entry{{"fields", fields}};
  if (decoded.dataTemplate != layout->dataTemplate) {
    ByteVector tag;
    tlv::appendTag(tag, decoded.dataTemplate);
    entry["dataTemplate"] = toHex(tag);
  }
  if (decoded.paddingLength > 0) {
    entry["padding"] = decoded.paddingLength;
    if (decoded.paddingByte != 0) entry["paddingByte"] = toHex({decoded.paddingByte});
  }
  return entry.dump(2);
}

}  // namespace cardsim

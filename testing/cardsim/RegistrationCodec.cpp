// SPDX-License-Identifier: Apache-2.0
#include "cardsim/RegistrationCodec.h"

#include <algorithm>
#include <memory>

#include "cardsim/FormatError.h"
#include "cardsim/Hex.h"
#include "cardsim/RegistrationLayout.h"
#include "cardsim/Tlv.h"

namespace cardsim {
namespace {

// Turns registration content into file bytes and back, with the layout's field table steering both
// directions. Encoding hangs the present fields on a tree of templates and writes it depth first,
// so a length is taken from a finished value. Decoding checks the header template, walks the data
// template recursively while matching the path of tags against the table, and then accounts for
// the bytes behind it.
std::string tagText(uint16_t tag) {
  ByteVector bytes;
  tlv::appendTag(bytes, tag);
  return toHex(bytes);
}

std::string fileText(uint16_t fileId) { return toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId)}); }

const RegistrationLayout& layoutOrThrow(uint16_t fileId) {
  const RegistrationLayout* layout = registrationLayout(fileId);
  if (!layout) throw FormatError(fileText(fileId) + " is not a registration file");
  return *layout;
}

// A template or element of the data template, children in order of first appearance.
struct Node {
  uint16_t tag = 0;
  // Borrowed from the caller's content map, which must stay unchanged until the tree is encoded.
  // It is set for an empty field too, which is how an empty element gets written.
  const ByteVector* value = nullptr;  // set for elements
  std::vector<std::unique_ptr<Node>> children;

  // Finds or creates, so fields with a common template share one node: holderSurname and
  // holderOtherNames both end up under A1, A2. Holding children by unique_ptr keeps returned
  // references valid when the vector grows.
  Node& child(uint16_t childTag) {
    for (auto& existing : children) {
      if (existing->tag == childTag) return *existing;
    }
    children.push_back(std::make_unique<Node>());
    children.back()->tag = childTag;
    return *children.back();
  }

  ByteVector encodeValue() const {
    if (value) return *value;
    ByteVector out;
    for (const auto& c : children) tlv::appendObject(out, c->tag, c->encodeValue());
    return out;
  }
};

bool startsWith(const std::vector<uint16_t>& whole, const std::vector<uint16_t>& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

class Decoder {
 public:
  Decoder(const RegistrationLayout& layout, DecodedRegistration& out) : layout_(layout), out_(out) {}

  void walk(const tlv::Object& level, std::vector<uint16_t>& path) {
    tlv::Reader reader(level.value, level.length);
    while (!reader.atEnd()) {
      tlv::Object object = reader.next();
      path.push_back(object.tag);
      visit(object, path);
      path.pop_back();
    }
  }

 private:
  void visit(const tlv::Object& object, std::vector<uint16_t>& path) {
    bool isTemplate = false;
    for (const FieldSpec& field : layout_.fields) {
      if (field.path == path) {
        out_.fields[field.name] = object.valueBytes();
        return;
      }
      // A path that begins some field's path is a template: A1 is no field of D001 but starts
      // A1/A2/83.
      isTemplate = isTemplate || startsWith(field.path, path);
    }
    if (isTemplate) {
      walk(object, path);
    } else if (path.size() == 1 && layout_.skipsUnknownElements) {
      // The element is passed over with its whole value; nothing nested in it is looked at.
      out_.skippedTags.push_back(object.tag);
    } else {
      std::string where;
      for (uint16_t tag : path) where += (where.empty() ? "" : "/") + tagText(tag);
      throw FormatError(fileText(layout_.fileId) + ": unexpected element " + where);
    }
  }

  const RegistrationLayout& layout_;
  DecodedRegistration& out_;
};

}  // namespace

ByteVector encodeRegistrationFile(uint16_t fileId, const RegistrationContent& content, const ByteVector& aid) {
  const RegistrationLayout& layout = layoutOrThrow(fileId);
  // Unknown names must be caught first, since the loop below follows the table and would silently
  // drop them.
  for (const auto& [name, value] : content.fields) {
    if (!layout.find(name)) throw FormatError(fileText(fileId) + " has no field " + name);
  }
  Node data;
  for (const FieldSpec& field : layout.fields) {
    auto found = content.fields.find(field.name);
    if (found == content.fields.end()) continue;
    Node* node = &data;
    for (uint16_t tag : field.path) node = &node->child(tag);
    node->value = &found->second;
  }
  ByteVector header;
  tlv::appendObject(header, kApplicationIdentifierTag, aid);
  ByteVector file;
  tlv::appendObject(file, kHeaderTemplateTag, header);
  tlv::appendObject(file, content.dataTemplate ? content.dataTemplate : layout.dataTemplate, data.encodeValue());
  return file;
}

DecodedRegistration decodeRegistrationFile(uint16_t fileId, const ByteVector& file) {
  const RegistrationLayout& layout = layoutOrThrow(fileId);
  const std::string name = fileText(fileId);
  DecodedRegistration decoded;
  tlv::Reader reader(file);

  tlv::Object header = reader.next();
  if (header.tag != kHeaderTemplateTag) throw FormatError(name + ": the file does not start with template 78");
  tlv::Reader headerReader(header.value, header.length);
  tlv::Object aid = headerReader.next();
  if (aid.tag != kApplicationIdentifierTag || !headerReader.atEnd()) {
    throw FormatError(name + ": template 78 must hold exactly one element 4F");
  }
  decoded.applicationIdentifier = aid.valueBytes();

  tlv::Object data = reader.next();
  // The tag may differ from the layout's usual one and is recorded as found: 71 or 74 passes for
  // any file, 61 does not.
  if ((data.tag & 0x70) != 0x70 || data.tag > 0xFF) throw FormatError(name + ": no data template after template 78");
  decoded.dataTemplate = data.tag;
  std::vector<uint16_t> path;
  Decoder(layout, decoded).walk(data, path);

  // May point one past the end, so it is read only once paddingLength is known to be above zero.
  const uint8_t* rest = file.data() + reader.offset();
  decoded.paddingLength = reader.remaining();
  if (decoded.paddingLength > 0) {
    decoded.paddingByte = rest[0];
    if (!std::all_of(rest, rest + decoded.paddingLength, [&](uint8_t b) { return b == rest[0]; })) {
      throw FormatError(name + ": " + std::to_string(decoded.paddingLength) + " unexpected bytes after the data template");
    }
  }
  return decoded;
}

}  // namespace cardsim

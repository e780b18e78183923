// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "card/RegistrationRecords.h"

// Each file is walked as: header template 78 holding 4F, then the data template whose elements
// follow up to the end of the buffer. Templates inside the data template are walked by counting
// the size of their inner elements, which assumes inner length fields in their shortest form.

namespace {

constexpr int kHeaderTemplate = 0x78;
constexpr int kApplicationId = 0x4F;
// Tag of the data template's own elements in the field tables below.
constexpr int kTopLevel = 0;
constexpr int32_t kDateMode = 99;  // every text form that Time knows

// Thrown to end a walk; only the catch-all of the walking parse sees it.
struct Rejected {};

[[noreturn]] void reject() { throw Rejected{}; }

template <class Record, class Field>
struct FieldRule {
  int group;  // enclosing template, or kTopLevel
  int tag;
  Field Record::*field;
};

template <class Record>
using TextRule = FieldRule<Record, String>;

template <class Record, class Field, size_t N>
Field* findField(const FieldRule<Record, Field> (&rules)[N], Record& record, int group, int tag) {
  for (const auto& rule : rules) {
    if (rule.group == group && rule.tag == tag) return &(record.*rule.field);
  }
  return nullptr;
}

// The length n of an element whose value is used here, checked to lie inside the buffer.
int32_t valueLength(const Bytes& in, uint32_t n) {
  if (n > static_cast<uint32_t>(in.remaining())) reject();
  return static_cast<int32_t>(n);
}

int32_t readValueLength(Bytes& in) { return valueLength(in, in.readLength()); }

void storeText(Bytes& in, int32_t n, String& field) {
  field.assign(in.current(), n);
  in.skip(n);
}

void storeDate(Bytes& in, int32_t n, Time& field) {
  if (!parseCardDate(in.current(), n, field)) reject();
  in.skip(n);
}

void storeByte(Bytes& in, int32_t n, byte& field) {
  if (n != 1) reject();
  field = in.readByte();
}

void skipValue(Bytes& in, uint32_t n) { in.skip(valueLength(in, n)); }

// Walks the elements of a template of n bytes, handing each inner tag and checked value length
// to handle, which consumes the value. Every inner element is counted as tagSize + length field
// + value; returns what is left of n, which is 0 exactly when the count came out even. The count is
// 64-bit so that a length of 2^31 or more stays the huge size it claims instead of turning negative.
template <class Handle>
int64_t walkCounted(Bytes& in, uint32_t n, int32_t tagSize, Handle&& handle) {
  int64_t rest = n;
  while (rest > 0) {
    const int tag = in.readTag();
    const int32_t m = readValueLength(in);
    rest -= int64_t{m} + lengthSize(m) + tagSize;
    handle(tag, m);
  }
  return rest;
}

// A template whose inner elements are all text elements of the field table under its own tag.
template <class Record, size_t N>
int64_t walkTextGroup(Bytes& in, uint32_t n, int32_t tagSize, const TextRule<Record> (&rules)[N],
                      Record& record, int group) {
  return walkCounted(in, n, tagSize, [&](int tag, int32_t m) {
    String* field = findField(rules, record, group, tag);
    if (field == nullptr) reject();
    storeText(in, m, *field);
  });
}

template <class Record, size_t N>
void walkExactGroup(Bytes& in, uint32_t n, const TextRule<Record> (&rules)[N], Record& record,
                    int group) {
  if (walkTextGroup(in, n, 1, rules, record, group) != 0) reject();
}

bool isDataTemplateKind(int tag) { return (tag & 0x70) == 0x70; }

// The common frame: 78 holding 4F, then the data template, whose length must fit the buffer.
template <class IsDataTemplate>
void readFrame(Bytes& in, IsDataTemplate&& isDataTemplate) {
  if (in.readTag() != kHeaderTemplate) reject();
  in.readLength();  // the walk goes on inside the header template
  if (in.readTag() != kApplicationId) reject();
  skipValue(in, in.readLength());
  if (!isDataTemplate(in.readTag())) reject();
  valueLength(in, in.readLength());
}

// The whole walk of one file under the parse's one catch-all: any failure gives false.
template <class IsDataTemplate, class Element>
bool walkFile(Bytes& content, IsDataTemplate&& isDataTemplate, Element&& element) {
  try {
    readFrame(content, isDataTemplate);
    while (content.remaining() != 0) element(content);
    return true;
  } catch (...) {
    return false;
  }
}

// --- D001 ---

using D001 = FileD001Record;

constexpr int kHolder = 0xA1;
constexpr int kHolderName = 0xA2;
constexpr int kLadenMass = 0xA4;
constexpr int kLadenMassElement = 0x8B;

constexpr TextRule<D001> kD001Texts[] = {
    {kTopLevel, 0x80, &D001::element80},
    {kTopLevel, 0x81, &D001::registrationNumber},
    {kTopLevel, 0x8A, &D001::vehicleIdentificationNumber},
    {kTopLevel, 0x8C, &D001::massInService},
    {kTopLevel, 0x8F, &D001::typeApprovalNumber},
    {kTopLevel, 0x93, &D001::powerWeightRatio},
    {kTopLevel, 0x9F33, &D001::element9F33},
    {kTopLevel, 0x9F34, &D001::element9F34},
    {kTopLevel, 0x9F35, &D001::element9F35},
    {kTopLevel, 0x9F36, &D001::element9F36},
    {kTopLevel, 0x9F38, &D001::element9F38},
    {kHolderName, 0x83, &D001::holderSurname},
    {kHolderName, 0x84, &D001::holderOtherNames},
    {kHolderName, 0x85, &D001::holderAddress},
    {0xA3, 0x87, &D001::make},
    {0xA3, 0x88, &D001::vehicleType},
    {0xA3, 0x89, &D001::commercialDescription},
    {kLadenMass, kLadenMassElement, &D001::maximumLadenMass},
    {0xA5, 0x90, &D001::engineCapacity},
    {0xA5, 0x91, &D001::maximumNetPower},
    {0xA5, 0x92, &D001::fuelType},
    {0xA6, 0x94, &D001::numberOfSeats},
    {0xA6, 0x95, &D001::numberOfStandingPlaces},
};

constexpr FieldRule<D001, Time> kD001Dates[] = {
    {kTopLevel, 0x82, &D001::firstRegistrationDate},
    {kTopLevel, 0x8D, &D001::validUntilDate},
    {kTopLevel, 0x8E, &D001::registrationDate},
};

constexpr FieldRule<D001, byte> kD001Bytes[] = {
    {kTopLevel, 0x9F37, &D001::element9F37},
    {kHolder, 0x86, &D001::ownershipStatement},
};

// Templates of exactly counted text elements.
constexpr int kD001ExactGroups[] = {0xA3, 0xA5, 0xA6};

void walkHolder(Bytes& in, uint32_t n, D001& record) {
  const int64_t rest = walkCounted(in, n, 1, [&](int tag, int32_t m) {
    if (tag == kHolderName) {
      walkExactGroup(in, static_cast<uint32_t>(m), kD001Texts, record, kHolderName);
    } else if (byte* single = findField(kD001Bytes, record, kHolder, tag)) {
      storeByte(in, m, *single);
    } else {
      reject();
    }
  });
  if (rest != 0) reject();
}

// The template's own length is not used: exactly one 8B element is read inside it, and the walk
// then continues with whatever follows, as at top level.
void walkLadenMass(Bytes& in, D001& record) {
  if (in.readTag() != kLadenMassElement) reject();
  storeText(in, readValueLength(in), record.maximumLadenMass);
}

bool isExactGroup(int tag) {
  for (int group : kD001ExactGroups) {
    if (group == tag) return true;
  }
  return false;
}

void readD001Element(Bytes& in, D001& record) {
  const int tag = in.readTag();
  const uint32_t n = in.readLength();
  if (String* text = findField(kD001Texts, record, kTopLevel, tag)) {
    storeText(in, valueLength(in, n), *text);
  } else if (Time* date = findField(kD001Dates, record, kTopLevel, tag)) {
    storeDate(in, valueLength(in, n), *date);
  } else if (byte* single = findField(kD001Bytes, record, kTopLevel, tag)) {
    storeByte(in, valueLength(in, n), *single);
  } else if (tag == kHolder) {
    walkHolder(in, n, record);
  } else if (tag == kLadenMass) {
    walkLadenMass(in, record);
  } else if (isExactGroup(tag)) {
    walkExactGroup(in, n, kD001Texts, record, tag);
  } else {
    reject();
  }
}

// --- D011 ---

using D011 = FileD011Record;

constexpr int kPersons = 0xA1;

constexpr TextRule<D011> kD011Texts[] = {
    {kTopLevel, 0x80, &D011::element80},
    {kTopLevel, 0x98, &D011::vehicleCategory},
    {kTopLevel, 0x99, &D011::numberOfAxles},
    {kTopLevel, 0x9A, &D011::wheelbase},
    {kTopLevel, 0x9F24, &D011::colour},
    {kTopLevel, 0x9F25, &D011::maximumSpeed},
    {kTopLevel, 0x9F32, &D011::fuelTankCapacity},
    {0xA4, 0x96, &D011::permissibleLadenMass},
    {0xA4, 0x97, &D011::wholeVehicleLadenMass},
    {0xA5, 0x9D, &D011::ratedSpeed},
    {0xA5, 0x9E, &D011::engineIdNumber},
    {0xAD, 0x9F1F, &D011::axleMass1},
    {0xAD, 0x9F20, &D011::axleMass2},
    {0xAD, 0x9F21, &D011::axleMass3},
    {0xAD, 0x9F22, &D011::axleMass4},
    {0xAD, 0x9F23, &D011::axleMass5},
    {0xAE, 0x9B, &D011::brakedTrailerMass},
    {0xAE, 0x9C, &D011::unbrakedTrailerMass},
    {0xAF, 0x9F26, &D011::stationarySoundLevel},
    {0xAF, 0x9F27, &D011::soundLevelEngineSpeed},
    {0xAF, 0x9F28, &D011::driveBySoundLevel},
    {0xB0, 0x9F29, &D011::emissionCO},
    {0xB0, 0x9F2A, &D011::emissionHC},
    {0xB0, 0x9F2B, &D011::emissionNOx},
    {0xB0, 0x9F2C, &D011::emissionHCNOx},
    {0xB0, 0x9F2D, &D011::emissionParticulates},
    {0xB0, 0x9F2E, &D011::absorptionCoefficient},
    {0xB0, 0x9F2F, &D011::emissionCO2},
    {0xB0, 0x9F30, &D011::fuelConsumption},
    {0xB0, 0x9F31, &D011::environmentalCategory},
};

struct CountedGroup {
  int tag;
  int32_t innerTagSize;
};

// Templates whose walk ends once their counted size is used up, without a check.
constexpr CountedGroup kD011CountedGroups[] = {
    {0xA4, 1}, {0xA5, 1}, {0xAD, 2}, {0xAE, 1}, {0xAF, 2}, {0xB0, 2},
};

const CountedGroup* findCountedGroup(int tag) {
  for (const auto& group : kD011CountedGroups) {
    if (group.tag == tag) return &group;
  }
  return nullptr;
}

struct Person {
  int tag;
  String D011::*surname;
  String D011::*otherNames;
  String D011::*address;
};

constexpr Person kPersonTemplates[] = {
    {0xA7, &D011::personA7Surname, &D011::personA7OtherNames, &D011::personA7Address},
    {0xA8, &D011::personA8Surname, &D011::personA8OtherNames, &D011::personA8Address},
    {0xA9, &D011::personA9Surname, &D011::personA9OtherNames, &D011::personA9Address},
};

void readD011Element(Bytes& in, D011& record) {
  const int tag = in.readTag();
  const uint32_t n = in.readLength();
  if (String* text = findField(kD011Texts, record, kTopLevel, tag)) {
    storeText(in, valueLength(in, n), *text);
  } else if (tag == kPersons) {
    const int32_t m = valueLength(in, n);
    record.parsePersonGroup(in.current(), m);
    in.skip(m);
  } else if (const CountedGroup* group = findCountedGroup(tag)) {
    walkTextGroup(in, n, group->innerTagSize, kD011Texts, record, group->tag);
  } else {
    reject();
  }
}

// --- D021, D031: unlisted elements are skipped ---

constexpr TextRule<FileD021Record> kD021Texts[] = {
    {kTopLevel, 0x80, &FileD021Record::element80}, {kTopLevel, 0xC1, &FileD021Record::elementC1},
    {kTopLevel, 0xC2, &FileD021Record::elementC2}, {kTopLevel, 0xC3, &FileD021Record::elementC3},
    {kTopLevel, 0xC4, &FileD021Record::elementC4}, {kTopLevel, 0xC5, &FileD021Record::elementC5},
};

constexpr TextRule<FileD031Record> kD031Texts[] = {
    {kTopLevel, 0x80, &FileD031Record::element80},
    {kTopLevel, 0xC9, &FileD031Record::elementC9},
};

template <class Record, size_t N>
void readTextOrSkip(Bytes& in, Record& record, const TextRule<Record> (&rules)[N]) {
  const int tag = in.readTag();
  const uint32_t n = in.readLength();
  if (String* text = findField(rules, record, kTopLevel, tag)) {
    storeText(in, valueLength(in, n), *text);
  } else {
    skipValue(in, n);
  }
}

}  // namespace

bool FileD001Record::parse(Bytes& content) {
  return walkFile(
      content, [](int tag) { return tag == 0x71; },
      [this](Bytes& in) { readD001Element(in, *this); });
}

bool FileD011Record::parse(Bytes& content) {
  return walkFile(
      content, [](int tag) { return tag == 0x72; },
      [this](Bytes& in) { readD011Element(in, *this); });
}

bool FileD021Record::parse(Bytes& content) {
  return walkFile(content, isDataTemplateKind,
                  [this](Bytes& in) { readTextOrSkip(in, *this, kD021Texts); });
}

bool FileD031Record::parse(Bytes& content) {
  return walkFile(content, isDataTemplateKind,
                  [this](Bytes& in) { readTextOrSkip(in, *this, kD031Texts); });
}

void FileD011Record::parsePersonGroup(const byte* value, int32_t count) {
  Bytes group(value, count);
  while (group.remaining() > 0) {
    const int tag = group.readTag();
    Bytes person = group.extract(readValueLength(group));
    const Person* target = nullptr;
    for (const auto& candidate : kPersonTemplates) {
      if (candidate.tag == tag) target = &candidate;
    }
    if (target == nullptr) reject();
    parsePerson(person, &(this->*target->surname));
  }
}

void FileD011Record::parsePerson(Bytes& person, String* fields) {
  // The three fields are found by name rather than by stepping the pointer across members.
  const Person* target = nullptr;
  for (const auto& candidate : kPersonTemplates) {
    if (&(this->*candidate.surname) == fields) target = &candidate;
  }
  if (target == nullptr) reject();
  String* const byTag[] = {&(this->*target->surname), &(this->*target->otherNames),
                           &(this->*target->address)};
  while (person.remaining() > 0) {
    const int tag = person.readTag();
    const int32_t m = readValueLength(person);
    if (tag < 0x83 || tag > 0x85) reject();
    storeText(person, m, *byTag[tag - 0x83]);
  }
}

bool parseCardDate(const byte* value, int32_t count, Time& date) {
  // No recognised date text is near this long; a longer one fails as Time::parse would.
  char text[32];
  const void* zero = count > 0 ? std::memchr(value, 0, static_cast<size_t>(count)) : nullptr;
  const int32_t length =
      zero != nullptr ? static_cast<int32_t>(static_cast<const byte*>(zero) - value)
                      : (count > 0 ? count : 0);
  if (length >= static_cast<int32_t>(sizeof text)) {
    date.reset();
    return false;
  }
  if (length > 0) std::memcpy(text, value, static_cast<size_t>(length));
  text[length] = '\0';
  return date.parse(text, kDateMode);
}

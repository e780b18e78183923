// SPDX-License-Identifier: Apache-2.0
#include "CardFields.h"

#include <cstring>
#include <iterator>

namespace ekcore {
namespace {

// Describes where each field lies in the three card structures and reads the fields through these
// descriptions. presentFields walks the rows of a section, gets each field's bytes from
// fieldBytes, which bounds them with storedBytes, and keeps those that isPresent accepts.
// sectionsOf pairs each structure of a card with its section for callers that walk them all. No
// field bytes are copied: the views point into the caller's structure, which must outlive them and
// stay unchanged.
constexpr std::string_view kAbsentDate = "00.00.0000";

// Relies on a naming rule: the area make needs a member makeLength beside it, or the row does not
// compile. The member's name also becomes the key, so renaming it in the structure changes the
// JSON.
#define EK_FIELD(Type, name, code, label, isDate)                                         \
  FieldSpec {                                                                              \
    #name, code, label, offsetof(Type, name), sizeof(Type::name), offsetof(Type, name##Length), \
        isDate                                                                             \
  }
#define EK_TEXT(Type, name, code, label) EK_FIELD(Type, name, code, label, false)
// The date flag makes isPresent treat the text of kAbsentDate as no value.
#define EK_DATE(Type, name, code, label) EK_FIELD(Type, name, code, label, true)

// Rows in order of the harmonised codes; the fields without a code follow.
const FieldSpec kDocumentFields[] = {
    EK_DATE(DocumentData, registrationDate, "I", "Date of this registration"),
    EK_DATE(DocumentData, validUntilDate, "H", "Period of validity"),
    EK_TEXT(DocumentData, element9F33, "", "Element 9F33"),
    EK_TEXT(DocumentData, element9F35, "", "Element 9F35"),
    EK_TEXT(DocumentData, element9F36, "", "Element 9F36"),
    EK_TEXT(DocumentData, element9F38, "", "Element 9F38"),
    EK_TEXT(DocumentData, elementC9, "", "Element C9"),
};

// The offsets hold for VehicleData alone. Rows may be moved freely as far as reading goes, but
// their order is the order of the output.
const FieldSpec kVehicleFields[] = {
    EK_TEXT(VehicleData, registrationNumber, "A", "Registration number"),
    EK_DATE(VehicleData, firstRegistrationDate, "B", "Date of first registration"),
    EK_TEXT(VehicleData, make, "D.1", "Make"),
    EK_TEXT(VehicleData, vehicleType, "D.2", "Type"),
    EK_TEXT(VehicleData, commercialDescription, "D.3", "Commercial description"),
    EK_TEXT(VehicleData, vehicleIdentificationNumber, "E", "Vehicle identification number"),
    EK_TEXT(VehicleData, maximumLadenMass, "F.1", "Maximum permissible laden mass"),
    EK_TEXT(VehicleData, massInService, "G", "Mass in service"),
    EK_TEXT(VehicleData, vehicleCategory, "J", "Vehicle category"),
    EK_TEXT(VehicleData, typeApprovalNumber, "K", "Type-approval number"),
    EK_TEXT(VehicleData, numberOfAxles, "L", "Number of axles"),
    EK_TEXT(VehicleData, engineCapacity, "P.1", "Engine capacity"),
    EK_TEXT(VehicleData, maximumNetPower, "P.2", "Maximum net power"),
    EK_TEXT(VehicleData, fuelType, "P.3", "Type of fuel or power source"),
    EK_TEXT(VehicleData, engineIdNumber, "P.5", "Engine identification number"),
    EK_TEXT(VehicleData, powerWeightRatio, "Q", "Power/weight ratio"),
    EK_TEXT(VehicleData, colour, "R", "Colour"),
    EK_TEXT(VehicleData, numberOfSeats, "S.1", "Number of seats, including the driver's"),
    EK_TEXT(VehicleData, numberOfStandingPlaces, "S.2", "Number of standing places"),
    EK_TEXT(VehicleData, elementC1, "", "Element C1"),
    EK_TEXT(VehicleData, elementC4, "", "Element C4"),
    EK_TEXT(VehicleData, elementC5, "", "Element C5"),
};

// Both persons have a surname, other names and an address, so each label starts with the person it
// belongs to.
const FieldSpec kPersonalFields[] = {
    EK_TEXT(PersonalData, holderSurname, "C.1.1", "Holder: surname or business name"),
    EK_TEXT(PersonalData, holderOtherNames, "C.1.2", "Holder: other names or initials"),
    EK_TEXT(PersonalData, holderAddress, "C.1.3", "Holder: address"),
    EK_TEXT(PersonalData, elementC2, "", "Holder: element C2"),
    EK_TEXT(PersonalData, personA9Surname, "", "Person A9: surname or business name"),
    EK_TEXT(PersonalData, personA9OtherNames, "", "Person A9: other names or initials"),
    EK_TEXT(PersonalData, personA9Address, "", "Person A9: address"),
    EK_TEXT(PersonalData, elementC3, "", "Person A9: element C3"),
};

#undef EK_DATE
#undef EK_TEXT
#undef EK_FIELD

}  // namespace

// The tables are private to this file and are reached through these sections. The count comes from
// the array, so an added row is picked up without further change.
const SectionSpec kDocumentSection{"document", "Document", kDocumentFields,
                                   std::size(kDocumentFields)};
const SectionSpec kVehicleSection{"vehicle", "Vehicle", kVehicleFields, std::size(kVehicleFields)};
const SectionSpec kPersonalSection{"personal", "Persons", kPersonalFields,
                                   std::size(kPersonalFields)};

// A negative length is caught before the cast, which would turn it into a huge number and so into
// the whole area. For an area of 10 bytes, length 4 gives 4 bytes, 12 gives 10 and -1 gives none.
std::string_view storedBytes(const void* area, size_t areaSize, int32_t length) {
  size_t stored = length < 0 ? 0 : static_cast<size_t>(length);
  if (stored > areaSize) stored = areaSize;
  return {static_cast<const char*>(area), stored};
}

// The structure arrives without its type, so the caller must pass the one the row was made for;
// nothing here can detect a mismatch.
std::string_view fieldBytes(const void* structure, const FieldSpec& field) {
  const auto* base = static_cast<const char*>(structure);
  int32_t length = 0;
  // Copying the bytes avoids reading through a cast pointer. It takes exactly four, so each length
  // member must be a 32-bit integer.
  std::memcpy(&length, base + field.lengthOffset, sizeof length);
  return storedBytes(base + field.areaOffset, field.areaSize, length);
}

// The placeholder counts as absent in date fields only; a text field holding the same ten
// characters is shown.
bool isPresent(const FieldSpec& field, std::string_view bytes) {
  if (bytes.empty()) return false;
  return !(field.isDate && bytes == kAbsentDate);
}

std::vector<PresentField> presentFields(const SectionSpec& section, const void* structure) {
  std::vector<PresentField> result;
  for (size_t i = 0; i < section.fieldCount; ++i) {
    const FieldSpec& field = section.fields[i];
    const std::string_view bytes = fieldBytes(structure, field);
    // The stored pointer refers to the static row, which lasts as long as the program.
    if (isPresent(field, bytes)) result.push_back({&field, bytes});
  }
  return result;
}

// The result points into card, so a temporary passed here leaves dangling pointers once the
// calling expression ends.
std::vector<SectionData> sectionsOf(const CardData& card) {
  return {{&kDocumentSection, &card.document},
          {&kVehicleSection, &card.vehicle},
          {&kPersonalSection, &card.personal}};
}

}  // namespace ekcore

// SPDX-License-Identifier: Apache-2.0
#pragma once

// Every field of the four records by name, with the path of tags that fills it. Written from the
// record layout, not from the parsers' tables, so that the tests check one against the other.

#include <string>

#include "card/RegistrationRecords.h"

namespace cardtest {

// Describes the fields of the four records as data, so that one generic comparison can go through
// a whole record. An entry ties a name to a pointer to member; the expectation helpers look the
// name up among the expected values and read the field through the pointer. Texts, dates and
// single bytes have separate tables because each kind is compared, and recognised as absent, in
// its own way. A field missing from its table is never compared, so a new record field needs an
// entry here.
template <class Record, class Field>
struct FieldOf {
  // Must match the key used in an expected map exactly; a key that matches no entry makes the test
  // fail.
  const char* name;
  const char* path;  // tags from the data template, e.g. "A1/A2/83"
  // Holds no record itself, so one table serves any number of records through record.*member.
  Field Record::*member;
};

// An alias rather than a type of its own, which lets expectTexts deduce Record and the table size
// from the array it is given.
template <class Record>
using TextFieldOf = FieldOf<Record, String>;

// Name and pointer come from the same token, so they cannot drift apart, and a misspelt field does
// not compile. The path is typed by hand and gets no such check.
#define EK_FIELD(Record, name, path) {#name, path, &Record::name}

// An entry left out of an expected map must be an empty text in the record. Elements inside a
// group carry the group tag in their path, as in A3/87, while a plain 81 sits directly in the data
// template.
inline const TextFieldOf<FileD001Record> kD001TextFields[] = {
    EK_FIELD(FileD001Record, element80, "80"),
    EK_FIELD(FileD001Record, element9F33, "9F33"),
    EK_FIELD(FileD001Record, element9F34, "9F34"),
    EK_FIELD(FileD001Record, element9F35, "9F35"),
    EK_FIELD(FileD001Record, element9F36, "9F36"),
    EK_FIELD(FileD001Record, element9F38, "9F38"),
    EK_FIELD(FileD001Record, registrationNumber, "81"),
    EK_FIELD(FileD001Record, holderSurname, "A1/A2/83"),
    EK_FIELD(FileD001Record, holderOtherNames, "A1/A2/84"),
    EK_FIELD(FileD001Record, holderAddress, "A1/A2/85"),
    EK_FIELD(FileD001Record, make, "A3/87"),
    EK_FIELD(FileD001Record, vehicleType, "A3/88"),
    EK_FIELD(FileD001Record, commercialDescription, "A3/89"),
    EK_FIELD(FileD001Record, vehicleIdentificationNumber, "8A"),
    EK_FIELD(FileD001Record, maximumLadenMass, "A4/8B"),
    EK_FIELD(FileD001Record, massInService, "8C"),
    EK_FIELD(FileD001Record, typeApprovalNumber, "8F"),
    EK_FIELD(FileD001Record, engineCapacity, "A5/90"),
    EK_FIELD(FileD001Record, maximumNetPower, "A5/91"),
    EK_FIELD(FileD001Record, fuelType, "A5/92"),
    EK_FIELD(FileD001Record, powerWeightRatio, "93"),
    EK_FIELD(FileD001Record, numberOfSeats, "A6/94"),
    EK_FIELD(FileD001Record, numberOfStandingPlaces, "A6/95"),
};

// Compared through formatDate when expected and through isReset when not.
inline const FieldOf<FileD001Record, Time> kD001DateFields[] = {
    EK_FIELD(FileD001Record, firstRegistrationDate, "82"),
    EK_FIELD(FileD001Record, validUntilDate, "8D"),
    EK_FIELD(FileD001Record, registrationDate, "8E"),
};

// A byte has no empty state, so absence is the value FF. A field that really holds FF cannot be
// told from one never filled.
inline const FieldOf<FileD001Record, byte> kD001ByteFields[] = {
    EK_FIELD(FileD001Record, element9F37, "9F37"),
    EK_FIELD(FileD001Record, ownershipStatement, "A1/86"),
};

// Tags 83, 84 and 85 occur three times, once under each of A7, A8 and A9, so only the full path
// identifies a person field.
inline const TextFieldOf<FileD011Record> kD011TextFields[] = {
    EK_FIELD(FileD011Record, element80, "80"),
    EK_FIELD(FileD011Record, personA7Surname, "A1/A7/83"),
    EK_FIELD(FileD011Record, personA7OtherNames, "A1/A7/84"),
    EK_FIELD(FileD011Record, personA7Address, "A1/A7/85"),
    EK_FIELD(FileD011Record, personA8Surname, "A1/A8/83"),
    EK_FIELD(FileD011Record, personA8OtherNames, "A1/A8/84"),
    EK_FIELD(FileD011Record, personA8Address, "A1/A8/85"),
    EK_FIELD(FileD011Record, personA9Surname, "A1/A9/83"),
    EK_FIELD(FileD011Record, personA9OtherNames, "A1/A9/84"),
    EK_FIELD(FileD011Record, personA9Address, "A1/A9/85"),
    EK_FIELD(FileD011Record, permissibleLadenMass, "A4/96"),
    EK_FIELD(FileD011Record, wholeVehicleLadenMass, "A4/97"),
    EK_FIELD(FileD011Record, vehicleCategory, "98"),
    EK_FIELD(FileD011Record, numberOfAxles, "99"),
    EK_FIELD(FileD011Record, wheelbase, "9A"),
    EK_FIELD(FileD011Record, axleMass1, "AD/9F1F"),
    EK_FIELD(FileD011Record, axleMass2, "AD/9F20"),
    EK_FIELD(FileD011Record, axleMass3, "AD/9F21"),
    EK_FIELD(FileD011Record, axleMass4, "AD/9F22"),
    EK_FIELD(FileD011Record, axleMass5, "AD/9F23"),
    EK_FIELD(FileD011Record, brakedTrailerMass, "AE/9B"),
    EK_FIELD(FileD011Record, unbrakedTrailerMass, "AE/9C"),
    EK_FIELD(FileD011Record, ratedSpeed, "A5/9D"),
    EK_FIELD(FileD011Record, engineIdNumber, "A5/9E"),
    EK_FIELD(FileD011Record, colour, "9F24"),
    EK_FIELD(FileD011Record, maximumSpeed, "9F25"),
    EK_FIELD(FileD011Record, stationarySoundLevel, "AF/9F26"),
    EK_FIELD(FileD011Record, soundLevelEngineSpeed, "AF/9F27"),
    EK_FIELD(FileD011Record, driveBySoundLevel, "AF/9F28"),
    EK_FIELD(FileD011Record, emissionCO, "B0/9F29"),
    EK_FIELD(FileD011Record, emissionHC, "B0/9F2A"),
    EK_FIELD(FileD011Record, emissionNOx, "B0/9F2B"),
    EK_FIELD(FileD011Record, emissionHCNOx, "B0/9F2C"),
    EK_FIELD(FileD011Record, emissionParticulates, "B0/9F2D"),
    EK_FIELD(FileD011Record, absorptionCoefficient, "B0/9F2E"),
    EK_FIELD(FileD011Record, emissionCO2, "B0/9F2F"),
    EK_FIELD(FileD011Record, fuelConsumption, "B0/9F30"),
    EK_FIELD(FileD011Record, environmentalCategory, "B0/9F31"),
    EK_FIELD(FileD011Record, fuelTankCapacity, "9F32"),
};

// These elements all lie directly in the data template, so each path is a single tag.
inline const TextFieldOf<FileD021Record> kD021TextFields[] = {
    EK_FIELD(FileD021Record, element80, "80"), EK_FIELD(FileD021Record, elementC1, "C1"),
    EK_FIELD(FileD021Record, elementC2, "C2"), EK_FIELD(FileD021Record, elementC3, "C3"),
    EK_FIELD(FileD021Record, elementC4, "C4"), EK_FIELD(FileD021Record, elementC5, "C5"),
};

inline const TextFieldOf<FileD031Record> kD031TextFields[] = {
    EK_FIELD(FileD031Record, element80, "80"),
    EK_FIELD(FileD031Record, elementC9, "C9"),
};

#undef EK_FIELD

// Zero numbers alone are not enough: fourDigitYear must be true too, so a date left in the
// two-digit form does not count as reset.
inline bool isReset(const Time& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 &&
         t.second == 0 && t.zoneOffset == 0 && t.fourDigitYear;
}

}  // namespace cardtest

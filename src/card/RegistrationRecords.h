// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "base/Bytes.h"
#include "base/String.h"
#include "base/Time.h"
#include "base/Types.h"

// The cached contents of the four registration files. Each field holds its element's value bytes
// as read from the card; an empty String, a reset Time or the byte 0xFF means the element was
// absent. The parsers write the fields directly and the read-out copies them directly.
//
// Each parse walks the re-encoded file content from its read position and returns false on the
// first malformed or unexpected element; fields written before the failure keep their values.

// File D001: registration, holder and vehicle data.
class FileD001Record {
 public:
  FileD001Record();

  void reset();
  bool parse(Bytes& content);

  String element80;
  String element9F33;
  String element9F34;
  String element9F35;
  String element9F36;
  byte element9F37;
  String element9F38;
  String registrationNumber;
  Time firstRegistrationDate{true};
  String holderSurname;
  String holderOtherNames;
  String holderAddress;
  byte ownershipStatement;
  String make;
  String vehicleType;
  String commercialDescription;
  String vehicleIdentificationNumber;
  String maximumLadenMass;
  String massInService;
  Time validUntilDate{true};
  Time registrationDate{true};
  String typeApprovalNumber;
  String engineCapacity;
  String maximumNetPower;
  String fuelType;
  String powerWeightRatio;
  String numberOfSeats;
  String numberOfStandingPlaces;
};

// File D011: further persons and technical vehicle data.
class FileD011Record {
 public:
  FileD011Record();

  void reset();
  bool parse(Bytes& content);
  // Walks the value of the persons template; throws on any malformed or unexpected element.
  void parsePersonGroup(const byte* value, int32_t count);
  // Walks one person template into the surname, other names and address that start at fields,
  // which must be the surname of one of the three persons of this record.
  void parsePerson(Bytes& person, String* fields);

  String element80;
  String personA7Surname;
  String personA7OtherNames;
  String personA7Address;
  String personA8Surname;
  String personA8OtherNames;
  String personA8Address;
  String personA9Surname;
  String personA9OtherNames;
  String personA9Address;
  String permissibleLadenMass;
  String wholeVehicleLadenMass;
  String vehicleCategory;
  String numberOfAxles;
  String wheelbase;
  String axleMass1;
  String axleMass2;
  String axleMass3;
  String axleMass4;
  String axleMass5;
  String brakedTrailerMass;
  String unbrakedTrailerMass;
  String ratedSpeed;
  String engineIdNumber;
  String colour;
  String maximumSpeed;
  String stationarySoundLevel;
  String soundLevelEngineSpeed;
  String driveBySoundLevel;
  String emissionCO;
  String emissionHC;
  String emissionNOx;
  String emissionHCNOx;
  String emissionParticulates;
  String absorptionCoefficient;
  String emissionCO2;
  String fuelConsumption;
  String environmentalCategory;
  String fuelTankCapacity;
};

// File D021: national elements.
class FileD021Record {
 public:
  FileD021Record();

  void reset();
  bool parse(Bytes& content);

  String element80;
  String elementC1;
  String elementC2;
  String elementC3;
  String elementC4;
  String elementC5;
};

// File D031: national elements.
class FileD031Record {
 public:
  FileD031Record();

  void reset();
  bool parse(Bytes& content);

  String element80;
  String elementC9;
};

// Sets date from a card date text: the value bytes up to the first zero byte. Returns false for
// an empty or unrecognised text.
bool parseCardDate(const byte* value, int32_t count, Time& date);

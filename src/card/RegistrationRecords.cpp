// SPDX-License-Identifier: Apache-2.0
#include "card/RegistrationRecords.h"

namespace {

// Puts the records of the four registration files into their empty state. Each constructor only
// calls its class's reset(), so a new record and one cleared for reuse start out the same, with
// every element marked absent. The fields are public and written directly, so a field left out of
// reset() would carry its old value into the next use and look present.
constexpr byte kAbsentByte = 0xFF;

}  // namespace

FileD001Record::FileD001Record() { reset(); }

void FileD001Record::reset() {
  element80.clear();
  element9F33.clear();
  element9F34.clear();
  element9F35.clear();
  element9F36.clear();
  // A plain byte has no empty state and no initialiser in the class, so without this assignment it
  // would be indeterminate in a new record.
  element9F37 = kAbsentByte;
  element9F38.clear();
  registrationNumber.clear();
  firstRegistrationDate.reset();
  holderSurname.clear();
  holderOtherNames.clear();
  holderAddress.clear();
  ownershipStatement = kAbsentByte;
  make.clear();
  vehicleType.clear();
  commercialDescription.clear();
  vehicleIdentificationNumber.clear();
  maximumLadenMass.clear();
  massInService.clear();
  validUntilDate.reset();
  registrationDate.reset();
  typeApprovalNumber.clear();
  engineCapacity.clear();
  maximumNetPower.clear();
  fuelType.clear();
  powerWeightRatio.clear();
  numberOfSeats.clear();
  numberOfStandingPlaces.clear();
}

FileD011Record::FileD011Record() { reset(); }

void FileD011Record::reset() {
  element80.clear();
  // Each person is three neighbouring Strings, declared as surname, other names and address.
  // parsePerson reaches all three from a pointer to the surname, so that declaration order must
  // stay.
  personA7Surname.clear();
  personA7OtherNames.clear();
  personA7Address.clear();
  personA8Surname.clear();
  personA8OtherNames.clear();
  personA8Address.clear();
  personA9Surname.clear();
  personA9OtherNames.clear();
  personA9Address.clear();
  permissibleLadenMass.clear();
  wholeVehicleLadenMass.clear();
  vehicleCategory.clear();
  numberOfAxles.clear();
  wheelbase.clear();
  axleMass1.clear();
  axleMass2.clear();
  axleMass3.clear();
  axleMass4.clear();
  axleMass5.clear();
  brakedTrailerMass.clear();
  unbrakedTrailerMass.clear();
  ratedSpeed.clear();
  engineIdNumber.clear();
  colour.clear();
  maximumSpeed.clear();
  stationarySoundLevel.clear();
  soundLevelEngineSpeed.clear();
  driveBySoundLevel.clear();
  emissionCO.clear();
  emissionHC.clear();
  emissionNOx.clear();
  emissionHCNOx.clear();
  emissionParticulates.clear();
  absorptionCoefficient.clear();
  emissionCO2.clear();
  fuelConsumption.clear();
  environmentalCategory.clear();
  fuelTankCapacity.clear();
}

FileD021Record::FileD021Record() { reset(); }

void FileD021Record::reset() {
  element80.clear();
  elementC1.clear();
  elementC2.clear();
  elementC3.clear();
  elementC4.clear();
  elementC5.clear();
}

FileD031Record::FileD031Record() { reset(); }

void FileD031Record::reset() {
  element80.clear();
  elementC9.clear();
}

// SPDX-License-Identifier: Apache-2.0
#include "api/ReadOut.h"

#include <cstring>

namespace {

// Copies bytes into a text area and its length field. A value longer than the area is cut to
// the area, and the length field then says how many bytes were stored.
template <size_t AreaSize>
void copyBytes(uint8_t (&area)[AreaSize], int32_t& lengthField, const void* data, int32_t count) {
  // The cut is silent: a 40-byte value in a 32-byte area is stored as its first 32 bytes with
  // length 32, and the caller gets no error.
  if (count > static_cast<int32_t>(AreaSize)) count = static_cast<int32_t>(AreaSize);
  // An absent value has count 0 and possibly null data; it copies nothing but still gets its
  // length set. Bytes of the area past count are not written, so the caller must have zeroed the
  // structure beforehand, as readOut does.
  if (count > 0) std::memcpy(area, data, static_cast<size_t>(count));
  lengthField = count;
}

// The area's size comes from the array type, so a caller cannot pass a wrong one. The length field
// is not tied to the area, though: each call has to name the matching pair.
template <size_t AreaSize>
void copyField(uint8_t (&area)[AreaSize], int32_t& lengthField, const DataContainer& value) {
  copyBytes(area, lengthField, value.data(), value.length());
}

// Formatted on the stack, so that a read-out cannot run out of memory.
template <size_t AreaSize>
void copyDate(uint8_t (&area)[AreaSize], int32_t& lengthField, const Time& date) {
  // The text is not initialised, which is harmless because only the number of bytes formatDate
  // returns is copied.
  char text[Time::kDateTextRoom];
  // Arguments are evaluated before the call, so formatDate has written the text by the time
  // copyBytes reads it.
  copyBytes(area, lengthField, text, date.formatDate(text));
}

}  // namespace

// Draws on two records: elementC9 comes from the second, everything else from the first. Dates are
// held as Time and turned into text here, while the other fields are passed on as the bytes the
// record holds.
void fillDocument(DocumentData& d, const FileD001Record& r, const FileD031Record& u) {
  copyField(d.element9F33, d.element9F33Length, r.element9F33);
  copyField(d.element9F35, d.element9F35Length, r.element9F35);
  copyField(d.element9F36, d.element9F36Length, r.element9F36);
  copyField(d.element9F38, d.element9F38Length, r.element9F38);
  copyDate(d.registrationDate, d.registrationDateLength, r.registrationDate);
  copyDate(d.validUntilDate, d.validUntilDateLength, r.validUntilDate);
  copyField(d.elementC9, d.elementC9Length, u.elementC9);
}

// Merges three records into one structure, so the source of a field matters: r supplies most of
// them, s the engine number, axles, category and colour, and t the elements C1, C4 and C5. A field
// missing from its record comes out with length 0 and is not looked for in another.
void fillVehicle(VehicleData& v, const FileD001Record& r, const FileD011Record& s,
                                 const FileD021Record& t) {
  copyDate(v.firstRegistrationDate, v.firstRegistrationDateLength, r.firstRegistrationDate);
  copyField(v.elementC5, v.elementC5Length, t.elementC5);
  copyField(v.make, v.makeLength, r.make);
  copyField(v.vehicleType, v.vehicleTypeLength, r.vehicleType);
  copyField(v.commercialDescription, v.commercialDescriptionLength, r.commercialDescription);
  copyField(v.vehicleIdentificationNumber, v.vehicleIdentificationNumberLength,
            r.vehicleIdentificationNumber);
  copyField(v.registrationNumber, v.registrationNumberLength, r.registrationNumber);
  copyField(v.maximumNetPower, v.maximumNetPowerLength, r.maximumNetPower);
  copyField(v.engineCapacity, v.engineCapacityLength, r.engineCapacity);
  copyField(v.fuelType, v.fuelTypeLength, r.fuelType);
  copyField(v.powerWeightRatio, v.powerWeightRatioLength, r.powerWeightRatio);
  copyField(v.massInService, v.massInServiceLength, r.massInService);
  copyField(v.maximumLadenMass, v.maximumLadenMassLength, r.maximumLadenMass);
  copyField(v.typeApprovalNumber, v.typeApprovalNumberLength, r.typeApprovalNumber);
  copyField(v.numberOfSeats, v.numberOfSeatsLength, r.numberOfSeats);
  copyField(v.numberOfStandingPlaces, v.numberOfStandingPlacesLength, r.numberOfStandingPlaces);
  copyField(v.engineIdNumber, v.engineIdNumberLength, s.engineIdNumber);
  copyField(v.numberOfAxles, v.numberOfAxlesLength, s.numberOfAxles);
  copyField(v.vehicleCategory, v.vehicleCategoryLength, s.vehicleCategory);
  copyField(v.colour, v.colourLength, s.colour);
  copyField(v.elementC1, v.elementC1Length, t.elementC1);
  copyField(v.elementC4, v.elementC4Length, t.elementC4);
}

// The holder's own fields come from r, those of personA9 from s, and the elements C2 and C3 from
// t. As in the other two functions, nothing here allocates or fails; overlong values are cut by
// copyBytes.
void fillPersonal(PersonalData& p, const FileD001Record& r, const FileD011Record& s,
                                   const FileD021Record& t) {
  copyField(p.elementC2, p.elementC2Length, t.elementC2);
  copyField(p.holderSurname, p.holderSurnameLength, r.holderSurname);
  copyField(p.holderOtherNames, p.holderOtherNamesLength, r.holderOtherNames);
  copyField(p.holderAddress, p.holderAddressLength, r.holderAddress);
  copyField(p.elementC3, p.elementC3Length, t.elementC3);
  copyField(p.personA9Surname, p.personA9SurnameLength, s.personA9Surname);
  copyField(p.personA9OtherNames, p.personA9OtherNamesLength, s.personA9OtherNames);
  copyField(p.personA9Address, p.personA9AddressLength, s.personA9Address);
}

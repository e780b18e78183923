// SPDX-License-Identifier: Apache-2.0
#include "cardsim/RegistrationLayout.h"

namespace cardsim {
namespace {

// Holds the field tables of the four registration files and the lookups over them. A row gives a
// field its name, its kind and the path of tags from the data template down to the element. The
// encoder writes fields in row order, and the decoder compares the tags it meets with the same
// paths. No path may be the beginning of another in its table, because a tag path has to mean
// either an element or a template.
constexpr FieldKind T = FieldKind::Text;
constexpr FieldKind D = FieldKind::Date;
// The codec copies value bytes whatever the kind, so changing a row's kind leaves the encoded file
// the same.
constexpr FieldKind B = FieldKind::Byte;

// Ordered as the harmonised codes run (A, B, C.1 ... W); untagged elements first and last.
const RegistrationLayout kD001{0xD001, 0x71, false, {
    {"element80", T, {0x80}},
    {"registrationNumber", T, {0x81}},
    {"firstRegistrationDate", D, {0x82}},
    {"holderSurname", T, {0xA1, 0xA2, 0x83}},
    {"holderOtherNames", T, {0xA1, 0xA2, 0x84}},
    {"holderAddress", T, {0xA1, 0xA2, 0x85}},
    {"ownershipStatement", B, {0xA1, 0x86}},
    {"make", T, {0xA3, 0x87}},
    {"vehicleType", T, {0xA3, 0x88}},
    {"commercialDescription", T, {0xA3, 0x89}},
    {"vehicleIdentificationNumber", T, {0x8A}},
    {"maximumLadenMass", T, {0xA4, 0x8B}},
    {"massInService", T, {0x8C}},
    {"validUntilDate", D, {0x8D}},
    {"registrationDate", D, {0x8E}},
    {"typeApprovalNumber", T, {0x8F}},
    {"engineCapacity", T, {0xA5, 0x90}},
    {"maximumNetPower", T, {0xA5, 0x91}},
    {"fuelType", T, {0xA5, 0x92}},
    {"powerWeightRatio", T, {0x93}},
    {"numberOfSeats", T, {0xA6, 0x94}},
    {"numberOfStandingPlaces", T, {0xA6, 0x95}},
    {"element9F33", T, {0x9F33}},
    {"element9F34", T, {0x9F34}},
    {"element9F35", T, {0x9F35}},
    {"element9F36", T, {0x9F36}},
    {"element9F37", B, {0x9F37}},
    {"element9F38", T, {0x9F38}},
}};

// Tags repeat under different templates: 83, 84 and 85 occur below A7, A8 and A9, so only the full
// path tells these fields apart. A template is written where its first present row stands, and
// later rows with the same template join it there.
const RegistrationLayout kD011{0xD011, 0x72, false, {
    {"element80", T, {0x80}},
    {"personA7Surname", T, {0xA1, 0xA7, 0x83}},
    {"personA7OtherNames", T, {0xA1, 0xA7, 0x84}},
    {"personA7Address", T, {0xA1, 0xA7, 0x85}},
    {"personA8Surname", T, {0xA1, 0xA8, 0x83}},
    {"personA8OtherNames", T, {0xA1, 0xA8, 0x84}},
    {"personA8Address", T, {0xA1, 0xA8, 0x85}},
    {"personA9Surname", T, {0xA1, 0xA9, 0x83}},
    {"personA9OtherNames", T, {0xA1, 0xA9, 0x84}},
    {"personA9Address", T, {0xA1, 0xA9, 0x85}},
    {"permissibleLadenMass", T, {0xA4, 0x96}},
    {"wholeVehicleLadenMass", T, {0xA4, 0x97}},
    {"vehicleCategory", T, {0x98}},
    {"numberOfAxles", T, {0x99}},
    {"wheelbase", T, {0x9A}},
    {"axleMass1", T, {0xAD, 0x9F1F}},
    {"axleMass2", T, {0xAD, 0x9F20}},
    {"axleMass3", T, {0xAD, 0x9F21}},
    {"axleMass4", T, {0xAD, 0x9F22}},
    {"axleMass5", T, {0xAD, 0x9F23}},
    {"brakedTrailerMass", T, {0xAE, 0x9B}},
    {"unbrakedTrailerMass", T, {0xAE, 0x9C}},
    {"ratedSpeed", T, {0xA5, 0x9D}},
    {"engineIdNumber", T, {0xA5, 0x9E}},
    {"colour", T, {0x9F24}},
    {"maximumSpeed", T, {0x9F25}},
    {"stationarySoundLevel", T, {0xAF, 0x9F26}},
    {"soundLevelEngineSpeed", T, {0xAF, 0x9F27}},
    {"driveBySoundLevel", T, {0xAF, 0x9F28}},
    {"emissionCO", T, {0xB0, 0x9F29}},
    {"emissionHC", T, {0xB0, 0x9F2A}},
    {"emissionNOx", T, {0xB0, 0x9F2B}},
    {"emissionHCNOx", T, {0xB0, 0x9F2C}},
    {"emissionParticulates", T, {0xB0, 0x9F2D}},
    {"absorptionCoefficient", T, {0xB0, 0x9F2E}},
    {"emissionCO2", T, {0xB0, 0x9F2F}},
    {"fuelConsumption", T, {0xB0, 0x9F30}},
    {"environmentalCategory", T, {0xB0, 0x9F31}},
    {"fuelTankCapacity", T, {0x9F32}},
}};

// The data templates run 71, 72, ... with the files, so D021 and D031 carry 73 and 74.
const RegistrationLayout kD021{0xD021, 0x73, true, {
    {"element80", T, {0x80}},
    {"elementC1", T, {0xC1}},
    {"elementC2", T, {0xC2}},
    {"elementC3", T, {0xC3}},
    {"elementC4", T, {0xC4}},
    {"elementC5", T, {0xC5}},
}};

// With skipping on, a top-level tag other than 80 or C9 goes to the decoder's skippedTags instead
// of raising an error. That includes C1, which D021 knows.
const RegistrationLayout kD031{0xD031, 0x74, true, {
    {"element80", T, {0x80}},
    {"elementC9", T, {0xC9}},
}};

}  // namespace

// Compares names exactly, including case. The result points into this layout's own vector, so it
// is valid only while the layout lives and its fields stay unchanged.
const FieldSpec* RegistrationLayout::find(const std::string& name) const {
  for (const FieldSpec& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

const RegistrationLayout* registrationLayout(uint16_t fileId) {
  // This list and the one in registrationFileIds() are separate, so a new file has to be entered
  // in both.
  for (const RegistrationLayout* layout : {&kD001, &kD011, &kD021, &kD031}) {
    if (layout->fileId == fileId) return layout;
  }
  return nullptr;
}

const std::vector<uint16_t>& registrationFileIds() {
  static const std::vector<uint16_t> ids{0xD001, 0xD011, 0xD021, 0xD031};
  return ids;
}

}  // namespace cardsim

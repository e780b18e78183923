// SPDX-License-Identifier: Apache-2.0
#pragma once

// The copies from the records into the caller's structures (the read-out exports), for the
// library's cache and for records parsed elsewhere from a card's files (the verified read of
// eKestrelCore), so that both hand out the same fields the same way.

#include "card/RegistrationRecords.h"
#include "eKestrelAPI.h"

void fillDocument(DocumentData& d, const FileD001Record& r, const FileD031Record& u);
void fillVehicle(VehicleData& v, const FileD001Record& r, const FileD011Record& s,
                 const FileD021Record& t);
void fillPersonal(PersonalData& p, const FileD001Record& r, const FileD011Record& s,
                  const FileD021Record& t);

/* SPDX-License-Identifier: Apache-2.0 */
/* The public header compiled as C: its layout checks run at compile time here too. */
#include "eKestrelAPI.h"

/* On Linux the SCARD_ names are pcsc-lite's alone: a host that compares a status code with one
 * of them without pcsc-lite's header fails to compile instead of comparing with a wrong value. */
#if !defined(_WIN32) && (defined(SCARD_E_NO_SMARTCARD) || defined(SCARD_E_NO_READERS_AVAILABLE))
#error "the library's header names SCARD_ codes on Linux"
#endif

int ekestrelStructureSizesSeenFromC(int which) {
  switch (which) {
    case 0: return (int)sizeof(DocumentData);
    case 1: return (int)sizeof(VehicleData);
    case 2: return (int)sizeof(PersonalData);
    default: return (int)sizeof(RawRegistration);
  }
}

/* The public header compiled as C: its layout checks run at compile time here too. */
#include "eKestrelAPI.h"

int ekestrelStructureSizesSeenFromC(int which) {
  switch (which) {
    case 0: return (int)sizeof(DocumentData);
    case 1: return (int)sizeof(VehicleData);
    case 2: return (int)sizeof(PersonalData);
    default: return (int)sizeof(RawRegistration);
  }
}

#include "eKestrelAPI.h"

#include "api/Globals.h"
#include "api/Guard.h"

using namespace api;

extern "C" {

EKESTREL_EXPORT int32_t EKESTREL_CALL sdCleanup(void) {
  return guarded([] {
    if (!started) return EK_ERROR_SERVICE_NOT_ACTIVE;
    started = false;
    return EK_ERROR_SUCCESS;
  });
}

}  // extern "C"

/* SPDX-License-Identifier: Apache-2.0 */
/* A C host that includes pcsc-lite's header after the library's (see HeaderCodes.inc). */
#include "eKestrelAPI.h"

#include <winscard.h>

#define EK_CODES_FUNCTION ekestrelCodesPcscLiteLast
#include "HeaderCodes.inc"

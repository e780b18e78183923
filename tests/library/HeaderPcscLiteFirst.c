/* SPDX-License-Identifier: Apache-2.0 */
/* A C host that includes pcsc-lite's header before the library's (see HeaderCodes.inc). */
#include <winscard.h>

#include "eKestrelAPI.h"

#define EK_CODES_FUNCTION ekestrelCodesPcscLiteFirst
#include "HeaderCodes.inc"

/* SPDX-License-Identifier: Apache-2.0 */
/* A host as Visual Studio builds it, reduced to what needs no MSVC runtime: its entry point is
 * mainCRTStartup, and it calls only the exports of the one library it links through that
 * library's import library (HOST_API, HOST_VERIFY or HOST_CORE). The exit status is 0 when each
 * call gave what it must, otherwise the number of the failed step. */
#if defined(HOST_API)
#include "eKestrelAPI.h"
#elif defined(HOST_VERIFY)
#include "eKestrelVerify.h"
#elif defined(HOST_CORE)
#include "eKestrelCore.h"
#endif

#if defined(HOST_VERIFY)
static int same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
#endif

int mainCRTStartup(void) {
#if defined(HOST_API)
  /* Not started: every library answers 1062 here, whatever PC/SC holds. */
  if (sdCleanup() != 1062) return 1;
  if (SelectReader(0) != 87) return 2;
#elif defined(HOST_VERIFY)
  EkvTrust* trust = 0;
  if (!same(ekvSignatureWord(EKV_SIGNATURE_VALID), "valid")) return 1;
  if (ekvTrustCreate(&trust) != EKV_OK || trust == 0) return 2;
  ekvTrustFree(trust);
#elif defined(HOST_CORE)
  ekcFree(0);
#endif
  return 0;
}

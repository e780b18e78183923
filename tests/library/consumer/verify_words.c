/* SPDX-License-Identifier: Apache-2.0 */
/* A host of eKestrelVerify alone: prints the word of a valid signature and of a trusted chain. */
#include <stdio.h>

#include "eKestrelVerify.h"

int main(void) {
  EkvTrust* trust = NULL;
  if (ekvTrustCreate(&trust) != EKV_OK) return 1;
  ekvTrustFree(trust);
  printf("%s %s\n", ekvSignatureWord(EKV_SIGNATURE_VALID), ekvChainWord(EKV_CHAIN_TRUSTED));
  return 0;
}

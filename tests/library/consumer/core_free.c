/* SPDX-License-Identifier: Apache-2.0 */
/* A host of eKestrelCore alone: links and loads it. */
#include "eKestrelCore.h"

int main(void) {
  ekcFree(NULL);
  return 0;
}

/* SPDX-License-Identifier: Apache-2.0 */
/* The smallest host: start the library, read the card in the first reader, print a few fields.
 *
 * Building it from a release package's folder:
 *   MSVC (Windows zip):   cl examples\read_card.c /I include lib\eKestrelAPI.lib
 *   MinGW (Windows zip):  gcc examples\read_card.c -I include -L lib -leKestrelAPI -o read_card.exe
 *   Linux (.deb):         cc read_card.c $(pkg-config --cflags --libs eKestrelAPI)
 * and put eKestrelAPI.dll beside read_card.exe on Windows. */
#include <stdio.h>

#include "eKestrelAPI.h"

static int fail(const char* step, int32_t status) {
  fprintf(stderr, "%s failed: 0x%08X\n", step, (unsigned)status);
  return 1;
}

int main(void) {
  char reader[256];
  int32_t size = (int32_t)sizeof reader;
  VehicleData vehicle;
  PersonalData person;
  int32_t status;

  if ((status = sdStartup()) != ERROR_SUCCESS) return fail("sdStartup", status);
  if ((status = GetReaderName(0, reader, &size)) != ERROR_SUCCESS) return fail("GetReaderName", status);
  if ((status = SelectReader(reader)) != ERROR_SUCCESS) return fail("SelectReader", status);
  if ((status = sdProcessNewCard()) != ERROR_SUCCESS) return fail("sdProcessNewCard", status);
  if ((status = sdReadVehicleData(&vehicle)) != ERROR_SUCCESS) return fail("sdReadVehicleData", status);
  if ((status = sdReadPersonalData(&person)) != ERROR_SUCCESS) return fail("sdReadPersonalData", status);

  /* Texts are counted, not zero-terminated. */
  printf("reader:       %s\n", reader);
  printf("registration: %.*s\n", (int)vehicle.registrationNumberLength, (const char*)vehicle.registrationNumber);
  printf("first registered: %.*s\n", (int)vehicle.firstRegistrationDateLength,
         (const char*)vehicle.firstRegistrationDate);
  printf("make:         %.*s\n", (int)vehicle.makeLength, (const char*)vehicle.make);
  printf("holder:       %.*s\n", (int)person.holderSurnameLength, (const char*)person.holderSurname);
  sdCleanup();
  return 0;
}

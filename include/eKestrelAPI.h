/* SPDX-License-Identifier: Apache-2.0 */
/*
 * eKestrelAPI - reads the EU electronic vehicle registration certificate from a smart card.
 *
 * Every function returns a status code: 0 on success, otherwise one of the EK_ constants
 * below. The library keeps its state between calls and must be used from one thread at a time.
 * Usable from C and C++.
 */
#ifndef EKESTREL_API_H
#define EKESTREL_API_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of the exports: cdecl on 32-bit Windows (the caller removes the arguments);
 * on 64-bit Windows the one x64 convention, which compilers apply whatever the keyword says. */
#if defined(_WIN32)
#  define EKESTREL_CALL __cdecl
#  define EKESTREL_EXPORT
#else
#  define EKESTREL_CALL
#  define EKESTREL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Status codes. Windows error codes, E_POINTER and PC/SC result codes share one integer.
 * Compare a result with these EK_ names: they are 32-bit values on every platform.
 */
#define EK_ERROR_SUCCESS                 ((int32_t)0x00000000)
#define EK_ERROR_BAD_FORMAT              ((int32_t)0x0000000B)
#define EK_ERROR_INVALID_ACCESS          ((int32_t)0x0000000C)
#define EK_ERROR_INVALID_DATA            ((int32_t)0x0000000D)
#define EK_ERROR_INVALID_PARAMETER       ((int32_t)0x00000057)
#define EK_ERROR_SERVICE_ALREADY_RUNNING ((int32_t)0x00000420)
#define EK_ERROR_SERVICE_NOT_ACTIVE      ((int32_t)0x00000426)
#define EK_E_POINTER                     ((int32_t)0x80004003)
#define EK_SCARD_E_NO_MEMORY             ((int32_t)0x80100006)
#define EK_SCARD_E_INSUFFICIENT_BUFFER   ((int32_t)0x80100008)
#define EK_SCARD_E_UNKNOWN_READER        ((int32_t)0x80100009)
#define EK_SCARD_E_NO_SMARTCARD          ((int32_t)0x8010000C)
#define EK_SCARD_E_INVALID_VALUE         ((int32_t)0x80100011)
#define EK_SCARD_E_READER_UNAVAILABLE    ((int32_t)0x80100017)
#define EK_SCARD_E_CARD_UNSUPPORTED      ((int32_t)0x8010001C)
#define EK_SCARD_E_NO_SERVICE            ((int32_t)0x8010001D)
#define EK_SCARD_E_NO_READERS_AVAILABLE  ((int32_t)0x8010002E)

/*
 * Whether a status code and a PC/SC result name the same code, whatever the width of either:
 * EK_SAME_CODE(status, SCARD_W_REMOVED_CARD). Compares the low 32 bits.
 */
#define EK_SAME_CODE(a, b) ((uint32_t)(a) == (uint32_t)(b))

/*
 * The same codes under their Windows names, unless the host's Windows headers define them.
 * The ERROR_ names and E_POINTER are offered on every platform. The SCARD_E_ names only on
 * Windows, where WinSCard's are 32-bit values as well: on Linux pcsc-lite's <winscard.h> defines
 * them as LONG, 64 bits wide on 64-bit Linux, so that a status code never compares equal to
 * them (status == SCARD_E_NO_SMARTCARD is false for 0x8010000C), whichever header comes first.
 * Linux hosts compare with the EK_ names, or with EK_SAME_CODE.
 */
#ifndef ERROR_SUCCESS
#  define ERROR_SUCCESS EK_ERROR_SUCCESS
#endif
#ifndef ERROR_BAD_FORMAT
#  define ERROR_BAD_FORMAT EK_ERROR_BAD_FORMAT
#endif
#ifndef ERROR_INVALID_ACCESS
#  define ERROR_INVALID_ACCESS EK_ERROR_INVALID_ACCESS
#endif
#ifndef ERROR_INVALID_DATA
#  define ERROR_INVALID_DATA EK_ERROR_INVALID_DATA
#endif
#ifndef ERROR_INVALID_PARAMETER
#  define ERROR_INVALID_PARAMETER EK_ERROR_INVALID_PARAMETER
#endif
#ifndef ERROR_SERVICE_ALREADY_RUNNING
#  define ERROR_SERVICE_ALREADY_RUNNING EK_ERROR_SERVICE_ALREADY_RUNNING
#endif
#ifndef ERROR_SERVICE_NOT_ACTIVE
#  define ERROR_SERVICE_NOT_ACTIVE EK_ERROR_SERVICE_NOT_ACTIVE
#endif
#ifndef E_POINTER
#  define E_POINTER EK_E_POINTER
#endif
#if defined(_WIN32)
#  ifndef SCARD_E_NO_MEMORY
#    define SCARD_E_NO_MEMORY EK_SCARD_E_NO_MEMORY
#  endif
#  ifndef SCARD_E_INSUFFICIENT_BUFFER
#    define SCARD_E_INSUFFICIENT_BUFFER EK_SCARD_E_INSUFFICIENT_BUFFER
#  endif
#  ifndef SCARD_E_UNKNOWN_READER
#    define SCARD_E_UNKNOWN_READER EK_SCARD_E_UNKNOWN_READER
#  endif
#  ifndef SCARD_E_NO_SMARTCARD
#    define SCARD_E_NO_SMARTCARD EK_SCARD_E_NO_SMARTCARD
#  endif
#  ifndef SCARD_E_INVALID_VALUE
#    define SCARD_E_INVALID_VALUE EK_SCARD_E_INVALID_VALUE
#  endif
#  ifndef SCARD_E_READER_UNAVAILABLE
#    define SCARD_E_READER_UNAVAILABLE EK_SCARD_E_READER_UNAVAILABLE
#  endif
#  ifndef SCARD_E_CARD_UNSUPPORTED
#    define SCARD_E_CARD_UNSUPPORTED EK_SCARD_E_CARD_UNSUPPORTED
#  endif
#  ifndef SCARD_E_NO_SERVICE
#    define SCARD_E_NO_SERVICE EK_SCARD_E_NO_SERVICE
#  endif
#  ifndef SCARD_E_NO_READERS_AVAILABLE
#    define SCARD_E_NO_READERS_AVAILABLE EK_SCARD_E_NO_READERS_AVAILABLE
#  endif
#endif

/* Compile-time layout checks, in C and in C++. */
#if defined(__cplusplus)
#  define EKESTREL_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define EKESTREL_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#  define EKESTREL_STATIC_ASSERT(condition, name) typedef char ekestrel_assert_##name[(condition) ? 1 : -1]
#endif

/*
 * The read-out structures. Every item is a text area followed by a 32-bit length field that
 * holds the number of bytes stored in the area. The bytes are the card's, unchanged (no
 * character set conversion) and not zero-terminated; the rest of the area is zero. An element
 * that the card does not hold gives an area of zeros and length 0. Dates are texts, day first:
 * "31.01.2009" (or "31-01-09" for a date the card stores with a two-digit year); an absent date
 * is "00.00.0000". A value longer than its area is cut to the area: the area then holds its
 * first bytes and the length field equals the area's size, so a length equal to the size may
 * mean a value that did not fit.
 */
#define EKESTREL_TEXT(name, size) uint8_t name[size]; int32_t name##Length

typedef struct DocumentData {            /* 268 bytes */
  EKESTREL_TEXT(element9F33, 52);
  EKESTREL_TEXT(element9F35, 52);
  EKESTREL_TEXT(element9F36, 52);
  EKESTREL_TEXT(element9F38, 32);
  EKESTREL_TEXT(registrationDate, 16);   /* I: date of this registration */
  EKESTREL_TEXT(validUntilDate, 16);     /* H: period of validity */
  EKESTREL_TEXT(elementC9, 20);
} DocumentData;

typedef struct VehicleData {             /* 1268 bytes */
  EKESTREL_TEXT(firstRegistrationDate, 16);       /* B */
  EKESTREL_TEXT(elementC5, 8);
  EKESTREL_TEXT(make, 100);                       /* D.1 */
  EKESTREL_TEXT(vehicleType, 100);                /* D.2 */
  EKESTREL_TEXT(commercialDescription, 100);      /* D.3 */
  EKESTREL_TEXT(vehicleIdentificationNumber, 100);/* E */
  EKESTREL_TEXT(registrationNumber, 20);          /* A */
  EKESTREL_TEXT(maximumNetPower, 20);             /* P.2 */
  EKESTREL_TEXT(engineCapacity, 20);              /* P.1 */
  EKESTREL_TEXT(fuelType, 100);                   /* P.3 */
  EKESTREL_TEXT(powerWeightRatio, 20);            /* Q */
  EKESTREL_TEXT(massInService, 20);               /* G */
  EKESTREL_TEXT(maximumLadenMass, 20);            /* F.1 */
  EKESTREL_TEXT(typeApprovalNumber, 52);          /* K */
  EKESTREL_TEXT(numberOfSeats, 20);               /* S.1 */
  EKESTREL_TEXT(numberOfStandingPlaces, 20);      /* S.2 */
  EKESTREL_TEXT(engineIdNumber, 100);             /* P.5 */
  EKESTREL_TEXT(numberOfAxles, 20);               /* L */
  EKESTREL_TEXT(vehicleCategory, 52);             /* J */
  EKESTREL_TEXT(colour, 52);                      /* R */
  EKESTREL_TEXT(elementC1, 200);
  EKESTREL_TEXT(elementC4, 20);
} VehicleData;

typedef struct PersonalData {            /* 872 bytes: the holder first, then person A9 */
  EKESTREL_TEXT(elementC2, 20);
  EKESTREL_TEXT(holderSurname, 100);              /* C.1.1 */
  EKESTREL_TEXT(holderOtherNames, 100);           /* C.1.2 */
  EKESTREL_TEXT(holderAddress, 200);              /* C.1.3 */
  EKESTREL_TEXT(elementC3, 20);
  EKESTREL_TEXT(personA9Surname, 100);
  EKESTREL_TEXT(personA9OtherNames, 100);
  EKESTREL_TEXT(personA9Address, 200);
} PersonalData;

/* One triple of card files, straight from the card (sdReadRegistration). 9228 bytes. */
typedef struct RawRegistration {
  uint8_t dFile[4096];   /* the registration file's first two data objects, re-encoded */
  int32_t dFileLength;
  uint8_t eFile[1024];   /* the E-file as stored */
  int32_t eFileLength;
  uint8_t cFile[4096];   /* the value of the C-file's first data object (tag 30) */
  int32_t cFileLength;
} RawRegistration;

#undef EKESTREL_TEXT

/* Values of the type argument of sdReadRegistration. */
#define EK_REGISTRATION_D001 1 /* D001, E001, C001 */
#define EK_REGISTRATION_D011 2 /* D011, E011, C011 */
#define EK_REGISTRATION_D021 3 /* D021, E021, C021 */

#define EKESTREL_CHECK_FIELD(type, field, offset) \
  EKESTREL_STATIC_ASSERT(offsetof(type, field) == (offset), type##_##field##_offset)
#define EKESTREL_CHECK_SIZE(type, size) \
  EKESTREL_STATIC_ASSERT(sizeof(type) == (size), type##_size)

EKESTREL_CHECK_SIZE(DocumentData, 268);
EKESTREL_CHECK_FIELD(DocumentData, element9F35, 56);
EKESTREL_CHECK_FIELD(DocumentData, element9F36, 112);
EKESTREL_CHECK_FIELD(DocumentData, element9F38, 168);
EKESTREL_CHECK_FIELD(DocumentData, registrationDate, 204);
EKESTREL_CHECK_FIELD(DocumentData, validUntilDate, 224);
EKESTREL_CHECK_FIELD(DocumentData, elementC9, 244);
EKESTREL_CHECK_FIELD(DocumentData, elementC9Length, 264);

EKESTREL_CHECK_SIZE(VehicleData, 1268);
EKESTREL_CHECK_FIELD(VehicleData, elementC5, 20);
EKESTREL_CHECK_FIELD(VehicleData, make, 32);
EKESTREL_CHECK_FIELD(VehicleData, vehicleIdentificationNumber, 344);
EKESTREL_CHECK_FIELD(VehicleData, registrationNumber, 448);
EKESTREL_CHECK_FIELD(VehicleData, registrationNumberLength, 468);
EKESTREL_CHECK_FIELD(VehicleData, fuelType, 520);
EKESTREL_CHECK_FIELD(VehicleData, typeApprovalNumber, 696);
EKESTREL_CHECK_FIELD(VehicleData, engineIdNumber, 800);
EKESTREL_CHECK_FIELD(VehicleData, vehicleCategory, 928);
EKESTREL_CHECK_FIELD(VehicleData, colour, 984);
EKESTREL_CHECK_FIELD(VehicleData, elementC1, 1040);
EKESTREL_CHECK_FIELD(VehicleData, elementC4, 1244);
EKESTREL_CHECK_FIELD(VehicleData, elementC4Length, 1264);

EKESTREL_CHECK_SIZE(PersonalData, 872);
EKESTREL_CHECK_FIELD(PersonalData, elementC2Length, 20);
EKESTREL_CHECK_FIELD(PersonalData, holderSurname, 24);
EKESTREL_CHECK_FIELD(PersonalData, holderAddress, 232);
EKESTREL_CHECK_FIELD(PersonalData, elementC3, 436);
EKESTREL_CHECK_FIELD(PersonalData, elementC3Length, 456);
EKESTREL_CHECK_FIELD(PersonalData, personA9Surname, 460);
EKESTREL_CHECK_FIELD(PersonalData, personA9Address, 668);
EKESTREL_CHECK_FIELD(PersonalData, personA9AddressLength, 868);

EKESTREL_CHECK_SIZE(RawRegistration, 9228);
EKESTREL_CHECK_FIELD(RawRegistration, dFileLength, 4096);
EKESTREL_CHECK_FIELD(RawRegistration, eFile, 4100);
EKESTREL_CHECK_FIELD(RawRegistration, eFileLength, 5124);
EKESTREL_CHECK_FIELD(RawRegistration, cFile, 5128);
EKESTREL_CHECK_FIELD(RawRegistration, cFileLength, 9224);

#undef EKESTREL_CHECK_FIELD
#undef EKESTREL_CHECK_SIZE

/*
 * Starts the library. The first call that finds readers lists them; the list then stays as it
 * is until the library is unloaded.
 * @retval 0           started
 * @retval 1056        ERROR_SERVICE_ALREADY_RUNNING: already started
 * @retval 0x8010002E  SCARD_E_NO_READERS_AVAILABLE: no reader found; the library stays stopped
 * @retval 0x80100006  SCARD_E_NO_MEMORY: memory ran out while the readers were listed
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL sdStartup(void);

/*
 * Stops the library. Readers, the selected reader and the data of the last card read are kept,
 * so a later sdStartup continues where this left off.
 * @retval 0     stopped
 * @retval 1062  ERROR_SERVICE_NOT_ACTIVE: the library was not started
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL sdCleanup(void);

/*
 * Copies the name of reader number index (0 is the first) into buffer. On entry *size is the
 * number of bytes in buffer; on return it is the size of the name including its zero byte.
 * @retval 0           copied; the rest of buffer, up to *size bytes, is zero
 * @retval 87          ERROR_INVALID_PARAMETER: buffer or size is null
 * @retval 1062        ERROR_SERVICE_NOT_ACTIVE: the library was not started
 * @retval 0x80100009  SCARD_E_UNKNOWN_READER: index is negative or not below the reader count
 * @retval 0x80100017  SCARD_E_READER_UNAVAILABLE: that reader has no name
 * @retval 0x80100008  SCARD_E_INSUFFICIENT_BUFFER: buffer too small; *size holds the size needed
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL GetReaderName(int32_t index, char* buffer, int32_t* size);

/*
 * Selects the first reader whose name begins with name (case-sensitive; "" selects the first
 * reader). Every call forgets the card read before, also a call that fails.
 * @retval 0           selected
 * @retval 87          ERROR_INVALID_PARAMETER: name is null
 * @retval 1062        ERROR_SERVICE_NOT_ACTIVE: the library was not started
 * @retval 0x80100009  SCARD_E_UNKNOWN_READER: no reader name begins with name; none is selected
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL SelectReader(const char* name);

/*
 * Reads the card in the selected reader: selects the registration application and reads and
 * parses the files D001, D011, D021 and D031. The read-out functions answer once this succeeded.
 * @retval 0           the card was read
 * @retval 1062        ERROR_SERVICE_NOT_ACTIVE: the library was not started
 * @retval 0x80100009  SCARD_E_UNKNOWN_READER: no reader is selected
 * @retval 0x8010000C  SCARD_E_NO_SMARTCARD: no card in the reader
 * @retval 0x8010001C  SCARD_E_CARD_UNSUPPORTED: not a registration card, or a file is missing
 *                     or was refused by the card
 * @retval 0x80100011  SCARD_E_INVALID_VALUE: the card answered a read with malformed data
 * @retval 11          ERROR_BAD_FORMAT: a file does not hold two well-formed data objects
 * @retval 13          ERROR_INVALID_DATA: a file's content is not a valid registration file
 * @retval 0x80100006  SCARD_E_NO_MEMORY: memory ran out
 * @retval 0x8010001D  SCARD_E_NO_SERVICE: the PC/SC service is not running (or another result
 *                     of PC/SC saying so, such as 0x8010001E SCARD_E_SERVICE_STOPPED). When
 *                     the service stopped and came back since the reader was last used, the
 *                     reader is reconnected to it by itself; the reader list stays as sdStartup
 *                     made it.
 * @retval other       the PC/SC result of a failed exchange, unchanged (e.g. 0x80100069
 *                     SCARD_W_REMOVED_CARD when the card was pulled out)
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL sdProcessNewCard(void);

/*
 * Copy the data of the card last read by sdProcessNewCard. They do not need the library to be
 * started, only a successful sdProcessNewCard since the last SelectReader.
 * @retval 0           filled
 * @retval 0x80004003  E_POINTER: data is null; nothing written
 * @retval 12          ERROR_INVALID_ACCESS: no card read; the structure is all zeros
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadDocumentData(DocumentData* data);
EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadVehicleData(VehicleData* data);
EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadPersonalData(PersonalData* data);

/*
 * Reads one triple of files straight from the card in the selected reader (type 1: D001, E001,
 * C001; 2: D011, E011, C011; 3: D021, E021, C021). Does not touch the data of sdProcessNewCard.
 * Each area is written when its file was read; after a failure the areas of the files read
 * before it hold this call's data and the others are as the caller left them.
 * @retval 0           all three areas written
 * @retval 87          ERROR_INVALID_PARAMETER: record is null or type is not 1, 2 or 3
 * @retval 1062, 0x80100009, 0x8010000C, 0x8010001C, 0x80100011, 0x80100006, 0x8010001D,
 *                     other PC/SC results: as for sdProcessNewCard
 * @retval 11          ERROR_BAD_FORMAT: the D-file's data objects cannot be re-encoded, or the
 *                     C-file does not begin with a well-formed data object of tag 30
 * @retval 0x80100008  SCARD_E_INSUFFICIENT_BUFFER: a file is larger than its area
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL sdReadRegistration(RawRegistration* record, int32_t type);

#ifdef __cplusplus
}
#endif

#endif /* EKESTREL_API_H */

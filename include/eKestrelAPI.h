/*
 * eKestrelAPI - reads the EU electronic vehicle registration certificate from a smart card.
 *
 * Every function returns a status code: 0 on success, otherwise one of the EK_ constants
 * below. The library keeps its state between calls and must be used from one thread at a time.
 * Usable from C and C++.
 */
#ifndef EKESTREL_API_H
#define EKESTREL_API_H

#include <stdint.h>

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

/* Status codes. Windows error codes, E_POINTER and PC/SC result codes share one integer. */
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
#define EK_SCARD_E_NO_READERS_AVAILABLE  ((int32_t)0x8010002E)

/* The same codes under their Windows names, unless the host's Windows headers define them. */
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
#ifndef SCARD_E_NO_MEMORY
#  define SCARD_E_NO_MEMORY EK_SCARD_E_NO_MEMORY
#endif
#ifndef SCARD_E_INSUFFICIENT_BUFFER
#  define SCARD_E_INSUFFICIENT_BUFFER EK_SCARD_E_INSUFFICIENT_BUFFER
#endif
#ifndef SCARD_E_UNKNOWN_READER
#  define SCARD_E_UNKNOWN_READER EK_SCARD_E_UNKNOWN_READER
#endif
#ifndef SCARD_E_NO_SMARTCARD
#  define SCARD_E_NO_SMARTCARD EK_SCARD_E_NO_SMARTCARD
#endif
#ifndef SCARD_E_INVALID_VALUE
#  define SCARD_E_INVALID_VALUE EK_SCARD_E_INVALID_VALUE
#endif
#ifndef SCARD_E_READER_UNAVAILABLE
#  define SCARD_E_READER_UNAVAILABLE EK_SCARD_E_READER_UNAVAILABLE
#endif
#ifndef SCARD_E_CARD_UNSUPPORTED
#  define SCARD_E_CARD_UNSUPPORTED EK_SCARD_E_CARD_UNSUPPORTED
#endif
#ifndef SCARD_E_NO_READERS_AVAILABLE
#  define SCARD_E_NO_READERS_AVAILABLE EK_SCARD_E_NO_READERS_AVAILABLE
#endif

/*
 * Stops the library. Readers, the selected reader and the data of the last card read are kept,
 * so a later sdStartup continues where this left off.
 * @retval 0     stopped
 * @retval 1062  ERROR_SERVICE_NOT_ACTIVE: the library was not started
 */
EKESTREL_EXPORT int32_t EKESTREL_CALL sdCleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* EKESTREL_API_H */

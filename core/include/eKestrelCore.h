/*
 * eKestrelCore - what every face of eKestrel shares: reading a card into its one JSON form,
 * rendering that form as text, the verified read and its verdict, and the watch for cards.
 * ekestrel-read, the Python package and ekestrel-bridge all call these functions, so a rule
 * or an output format exists once.
 *
 * Texts are UTF-8. Every text the library allocates is freed with ekcFree.
 */
#ifndef EKESTREL_CORE_H
#define EKESTREL_CORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define EKC_CALL __cdecl
#  if defined(EKC_BUILDING_LIBRARY)
#    define EKC_EXPORT __declspec(dllexport)
#  else
#    define EKC_EXPORT
#  endif
#else
#  define EKC_CALL
#  define EKC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Frees a text this library handed out; null is allowed. */
EKC_EXPORT void EKC_CALL ekcFree(char* text);

#ifdef __cplusplus
}
#endif

#endif /* EKESTREL_CORE_H */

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


/* ---- The watch for cards -------------------------------------------------------------------
 *
 * Waits for cards in one reader (or in every reader) and tells what happens as events, JSON
 * objects in UTF-8 (docs/watch.md):
 *   {"event":"inserted","reader":NAME}   a card not yet reported: read it now (ekcReadCard),
 *                                         before the next ekcWatchNext
 *   {"event":"removed","reader":NAME}    the card left the reader
 *   {"event":"service-gone","status":N,"message":TEXT}  the smart card service went away; the
 *                                         watch waits for it and goes on
 *   {"event":"service-back","message":TEXT}  it is back; a card in the reader now is inserted
 *   {"event":"end","reason":R,...}       the last event. R is "cancelled" (ekcWatchCancel),
 *                                         "reader-gone" (with "reader": it is no longer there, or
 *                                         still missing 10 s after the service came back) or
 *                                         "failed"; the last two carry "status" (the PC/SC or
 *                                         library result) and "action" (what was being done).
 * One thread calls ekcWatchOpen, ekcWatchNext and ekcWatchClose; ekcWatchCancel may be called
 * from any thread or a signal handler. Only ekcWatchOpen calls into eKestrelAPI (it starts the
 * library unless it runs, and takes the readers from its list): hold the lock that serialises
 * calls into it around ekcWatchOpen and around each read.
 */
typedef struct EkcWatch EkcWatch;

#define EKC_WATCH_EVENT     0 /* *eventJson holds the next event */
#define EKC_WATCH_TIMEOUT   1 /* nothing happened within the time given; *eventJson is null */
#define EKC_WATCH_CANCELLED 2 /* cancelled; *eventJson holds the end, reason "cancelled" */
#define EKC_WATCH_ENDED     3 /* the end was handed out before; *eventJson is null */
#define EKC_WATCH_FOREVER   0xFFFFFFFFu /* a timeoutMs that waits without limit */

/*
 * Opens a watch of the first reader whose name begins with readerPrefix, or with null of every
 * reader that selecting by its own name reaches. What fails here (no service, no such reader)
 * is the watch's first event, an end with reason "failed".
 * @retval 0           *watch is the watch; close it with ekcWatchClose
 * @retval 87          ERROR_INVALID_PARAMETER: watch is null
 * @retval 0x80100006  SCARD_E_NO_MEMORY: memory ran out; *watch is null
 */
EKC_EXPORT int32_t EKC_CALL ekcWatchOpen(const char* readerPrefix, EkcWatch** watch);

/*
 * The next event, waiting at most timeoutMs (EKC_WATCH_FOREVER: no limit). The state of a
 * reader whose "inserted" was handed out is taken, at this call, as the card's state once read,
 * so what the read changed (a reset) is no new card: call it right after the read (a timeout
 * of 0 will do) when the card is then kept a while. *eventJson is freed with ekcFree.
 * @retval EKC_WATCH_EVENT, EKC_WATCH_TIMEOUT, EKC_WATCH_CANCELLED, EKC_WATCH_ENDED (above)
 * @retval 87          ERROR_INVALID_PARAMETER: watch or eventJson is null
 * @retval 0x80100006  SCARD_E_NO_MEMORY: memory ran out; the event comes again at the next call
 */
EKC_EXPORT int32_t EKC_CALL ekcWatchNext(EkcWatch* watch, uint32_t timeoutMs, char** eventJson);

/* Ends the watch: the running or the next ekcWatchNext returns EKC_WATCH_CANCELLED within half
 * a second. Safe from another thread or a signal handler; null is allowed. */
EKC_EXPORT void EKC_CALL ekcWatchCancel(EkcWatch* watch);

/* Releases the watch and its PC/SC context; null is allowed. */
EKC_EXPORT void EKC_CALL ekcWatchClose(EkcWatch* watch);

#ifdef __cplusplus
}
#endif

#endif /* EKESTREL_CORE_H */

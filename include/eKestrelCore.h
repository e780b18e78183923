/* SPDX-License-Identifier: Apache-2.0 */
/*
 * eKestrelCore - what every face of eKestrel shares: reading a card into its one JSON form,
 * rendering that form as text, the verified read and its verdict, and the watch for cards.
 * ekestrel-read, the Python package and ekestrel-bridge all call these functions, so a rule
 * or an output format exists once. The JSON forms are described in docs/card.schema.json.
 *
 * Texts are UTF-8. Every text the library allocates is freed with ekcFree. The functions that
 * read a card use eKestrelAPI, which keeps global state: call them from one thread at a time.
 */
#ifndef EKESTREL_CORE_H
#define EKESTREL_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "eKestrelVerify.h"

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

/* Flags of ekcReadCard. */
#define EKC_READ_VERIFY 1u /* the verified read: data only from the signed files, and "authenticity" */

/* Exit statuses of the programs, as ekcExitStatus gives them. */
#define EKC_EXIT_SUCCESS      0 /* read; with verification: genuine */
#define EKC_EXIT_FAILURE      1 /* the card could not be read (an error object) */
#define EKC_EXIT_USAGE        2 /* the command line is wrong (the programs' own) */
#define EKC_EXIT_NOT_GENUINE  3 /* verified: a signature invalid, a chain untrusted, files not bound */
#define EKC_EXIT_UNVERIFIED   4 /* verified: a signature absent or uncheckable, or no anchors given */

/*
 * Starts eKestrelAPI if needed, reads the card in the first reader whose name begins with
 * readerPrefix (null: the first reader that holds a card) and sets *json to the card's JSON,
 * exactly as "ekestrel-read --json" prints it. With EKC_READ_VERIFY in flags the read is the
 * verified read: the three file triples are read once with sdReadRegistration, checked with
 * eKestrelVerify against trust (null: no anchors), and the data shown are parsed from those
 * very bytes; the JSON then carries "authenticity".
 * @return 0 with the card's JSON; otherwise the failing status (an eKestrelAPI status code or
 *         87 when json is null) and, when json is not null, *json is the error object
 *         {"error": {"status", "statusName", "statusText", "action"}}. *json may be null when
 *         memory ran out.
 */
EKC_EXPORT int32_t EKC_CALL ekcReadCard(const char* readerPrefix, uint32_t flags,
                                        const EkvTrust* trust, char** json);

/* sdReadRegistration of one triple (type 1 to 3; another type gives its status 87 with the error
 * object) in the reader chosen as ekcReadCard chooses it.
 * On success *json is {"reader": ...}; otherwise the status and the error object as above. */
EKC_EXPORT int32_t EKC_CALL ekcReadRegistration(const char* readerPrefix, int32_t type,
                                                RawRegistration* record, char** json);

/* The field tables every face shows the card by: {"document": {"title": "Document", "fields":
 * [{"key", "code", "label", "size", "date"}, ...]}, "vehicle": ..., "personal": ...}, the fields
 * in the order they are shown. */
EKC_EXPORT int32_t EKC_CALL ekcDescribeFields(char** json);

/* The readers as "ekestrel-read --list --json" prints them: {"readers": [...]}; the status and
 * error object as for ekcReadCard. */
EKC_EXPORT int32_t EKC_CALL ekcListReaders(char** json);

/*
 * The text ekestrel-read prints for a JSON of ekcReadCard (a card, or an error object: then
 * the line "ACTION: NAME (CODE): TEXT" without a program name) or of ekcListReaders, or for one
 * triple of its "authenticity" the triple's report line.
 * @return 0; 87 when an argument is null; 13 when cardJson is not such a JSON (*text null)
 */
EKC_EXPORT int32_t EKC_CALL ekcRenderText(const char* cardJson, char** text);

/* A JSON of this library laid out as the programs print it: indented, or with oneLine on one
 * line (the watch's layout). @return 0; 87 when an argument is null; 13 when it is no JSON. */
EKC_EXPORT int32_t EKC_CALL ekcRenderJson(const char* json, uint32_t oneLine, char** text);

/* The exit status of a JSON of ekcReadCard (EKC_EXIT_); EKC_EXIT_FAILURE for anything else. */
EKC_EXPORT int32_t EKC_CALL ekcExitStatus(const char* cardJson);

/* A status code's name ("SCARD_E_NO_SMARTCARD") and plain explanation; never null (a code not
 * known gives "unknown status" and a text saying so). Static texts: not freed. */
EKC_EXPORT const char* EKC_CALL ekcStatusName(int32_t status);
EKC_EXPORT const char* EKC_CALL ekcStatusText(int32_t status);

/* "NAME (0x8010000C): explanation", as the programs print a failure; free with ekcFree. */
EKC_EXPORT char* EKC_CALL ekcDescribeStatus(int32_t status);

/* The loaded trust anchors of the programs' --trust: each path a DER or PEM file or a folder;
 * free the set with ekcFreeTrust. *trust null when paths is empty. On failure *error (when not
 * null) says which path and why (free it with ekcFree) and *failedPath (when not null) is that
 * path's index. @return 0, or the eKestrelVerify status of the path that failed. */
EKC_EXPORT int32_t EKC_CALL ekcLoadTrust(const char* const* paths, int32_t count,
                                         EkvTrust** trust, char** error, int32_t* failedPath);

/* Frees a set made by ekcLoadTrust, with the eKestrelVerify this library uses (a caller that
 * loaded another copy of eKestrelVerify must not free it there); null is allowed. */
EKC_EXPORT void EKC_CALL ekcFreeTrust(EkvTrust* trust);

/* One triple's result as its member of "authenticity" ({"signature": ..., ...}). */
EKC_EXPORT int32_t EKC_CALL ekcResultJson(const EkvResult* result, char** json);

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

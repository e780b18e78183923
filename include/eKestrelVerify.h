/* SPDX-License-Identifier: Apache-2.0 */
/*
 * eKestrelVerify - checks the issuing authority's signature over the registration data that
 * eKestrelAPI's sdReadRegistration hands out, and the signer certificate's chain to trust
 * anchors the caller chooses. A companion of eKestrelAPI: it needs only that library's header
 * (for RawRegistration), never the library itself.
 *
 * Every function returns a status code: 0 on success, otherwise one of the EKV_ERROR_ codes.
 * A verdict on a card is a result, not an error: ekvVerify returns 0 also for a forged card.
 * Results are plain structures of fixed size with zero-terminated UTF-8 texts. Usable from C and
 * C++; the functions keep no state beyond the trust objects the caller holds, and different
 * trust objects may be used from different threads.
 */
#ifndef EKESTREL_VERIFY_H
#define EKESTREL_VERIFY_H

#include <stddef.h>
#include <stdint.h>

#include "eKestrelAPI.h"

#if defined(_WIN32)
#  define EKV_CALL __cdecl
#  if defined(EKV_BUILDING_LIBRARY)
#    define EKV_EXPORT __declspec(dllexport)
#  else
#    define EKV_EXPORT
#  endif
#else
#  define EKV_CALL
#  define EKV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes (Windows error numbers). */
#define EKV_OK                       ((int32_t)0)
#define EKV_ERROR_FILE_NOT_FOUND     ((int32_t)2)    /* a trust path does not exist */
#define EKV_ERROR_ACCESS_DENIED      ((int32_t)5)    /* a trust path cannot be read */
#define EKV_ERROR_NOT_ENOUGH_MEMORY  ((int32_t)8)
#define EKV_ERROR_BAD_FORMAT         ((int32_t)11)   /* a trust path holds no certificate */
#define EKV_ERROR_INVALID_PARAMETER  ((int32_t)87)   /* a null pointer or a negative length */

/* signature: the E-file's signature over the D-file's registration data. */
#define EKV_SIGNATURE_VALID        1  /* "valid": made with the key of the card's certificate */
#define EKV_SIGNATURE_INVALID      2  /* "invalid": does not match the data, or is malformed, or
                                        the certificate may not sign: a CA's, a key usage without
                                        digitalSignature and nonRepudiation, an RSA key below
                                        1024 bits, an EC key below 224 bits */
#define EKV_SIGNATURE_ABSENT       3  /* "absent": the E-file is empty */
#define EKV_SIGNATURE_UNSUPPORTED  4  /* "unsupported": a key or form this library cannot check,
                                        such as CMS that is not a detached SignedData of one
                                        signer; never a verdict for the card */

/* chain: the card's certificate against the trust anchors. */
#define EKV_CHAIN_TRUSTED      1  /* "trusted": chains to one of the anchors, the first one
                                  reached ending the chain, every issuer a CA (basicConstraints
                                  cA); no certificate but the anchors is used, none fetched */
#define EKV_CHAIN_UNTRUSTED    2  /* "untrusted": anchors were given and it chains to none */
#define EKV_CHAIN_NOT_CHECKED  3  /* "not checked": no anchors were given */

/* weak: bits; the result stands, but the algorithm is no longer considered strong. */
#define EKV_WEAK_SHA1_SIGNATURE    1  /* the registration data were signed with SHA-1 */
#define EKV_WEAK_SMALL_RSA_KEY     2  /* the certificate's RSA key has fewer than 2048 bits */
#define EKV_WEAK_SHA1_CERTIFICATE  4  /* the certificate itself is signed with SHA-1 */

/* period: the certificate's validity dates against the current time (reported, never failed);
   when it is current and the chain is trusted, the first of its issuers' that is not. */
#define EKV_PERIOD_UNKNOWN        0  /* no certificate */
#define EKV_PERIOD_CURRENT        1  /* "current" */
#define EKV_PERIOD_EXPIRED        2  /* "expired" */
#define EKV_PERIOD_NOT_YET_VALID  3  /* "not yet valid" */

/* The result of one triple, 1812 bytes. Texts are "" when they do not apply. */
typedef struct EkvResult {
  int32_t signature;      /* EKV_SIGNATURE_ */
  int32_t chain;          /* EKV_CHAIN_ */
  int32_t weak;           /* EKV_WEAK_ bits */
  int32_t keyBits;        /* size of the certificate's key, 0 without a certificate */
  int32_t period;         /* EKV_PERIOD_ */
  char algorithm[32];     /* "RSA PKCS#1 v1.5", "RSA-PSS", "ECDSA" */
  char hash[16];          /* "SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512" */
  char encoding[32];      /* how the E-file holds it: "plain", "r||s", "DER",
                             "BER-TLV 5F37" (the tag in hex), "CMS SignedData" */
  char keyType[32];       /* "RSA", "RSA-PSS", "EC P-256", ... or the key's own name */
  char subject[512];      /* the signer certificate's subject, "CN=..., O=..., C=..." */
  char issuer[512];       /* its issuer, same form */
  char serial[96];        /* its serial number, hex, no leading zeros */
  char notBefore[24];     /* its validity dates, "2026-01-31T12:00:00Z" */
  char notAfter[24];
  char signatureDetail[256];  /* why the signature is not valid, in words */
  char chainDetail[256];      /* why the chain is not trusted, in words */
} EkvResult;

#if defined(__cplusplus)
static_assert(sizeof(EkvResult) == 1812, "EkvResult_size");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(EkvResult) == 1812, "EkvResult_size");
#endif

/* Trust anchors: root or intermediate certificates the caller trusts. Opaque. */
typedef struct EkvTrust EkvTrust;

/*
 * Creates an empty set of trust anchors.
 * @retval 0    *trust holds the new set; free it with ekvTrustFree
 * @retval 87   trust is null
 * @retval 8    memory ran out
 */
EKV_EXPORT int32_t EKV_CALL ekvTrustCreate(EkvTrust** trust);

/* Frees a set made by ekvTrustCreate; null is allowed. */
EKV_EXPORT void EKV_CALL ekvTrustFree(EkvTrust* trust);

/*
 * Adds the certificates of a file (DER, exactly one certificate and nothing after it, or PEM
 * holding one or more certificates) or of every regular file directly inside a folder (files
 * without a certificate there are skipped). Files larger than 16 MiB hold no certificate. Each
 * certificate is parsed once, here. *added (may be null) receives the number added.
 * @retval 0    added at least one
 * @retval 87   trust or path is null
 * @retval 2    path does not exist
 * @retval 5    path cannot be read
 * @retval 11   the file, or every file of the folder, holds no certificate
 * @retval 8    memory ran out
 */
EKV_EXPORT int32_t EKV_CALL ekvTrustAddPath(EkvTrust* trust, const char* path, int32_t* added);

/*
 * Adds one certificate given as DER bytes.
 * @retval 0    added
 * @retval 87   trust or der is null, or length is not positive
 * @retval 11   the bytes are not one X.509 certificate
 */
EKV_EXPORT int32_t EKV_CALL ekvTrustAddCertificate(EkvTrust* trust, const uint8_t* der,
                                                   int32_t length);

/*
 * Checks one triple: signedData are the registration data as sdReadRegistration hands them out
 * in dFile, signature the E-file as stored, certificateValue the value of the C-file's first
 * data object (the certificate without its tag 30 and length). trust may be null: the chain is
 * then "not checked". Fills every field of *result.
 * @retval 0    *result holds the verdict
 * @retval 87   result is null, a length is negative, or a pointer is null with a length above 0
 * @retval 8    memory ran out; *result is zeroed
 */
EKV_EXPORT int32_t EKV_CALL ekvVerify(const uint8_t* signedData, int32_t signedLength,
                                      const uint8_t* signature, int32_t signatureLength,
                                      const uint8_t* certificateValue,
                                      int32_t certificateValueLength, const EkvTrust* trust,
                                      EkvResult* result);

/*
 * ekvVerify over the three areas of a RawRegistration (lengths trusted only within their areas).
 * @retval 0, 87, 8  as for ekvVerify (87 also when record is null)
 */
EKV_EXPORT int32_t EKV_CALL ekvVerifyRegistration(const RawRegistration* record,
                                                  const EkvTrust* trust, EkvResult* result);

/* The fixed words of the values above ("valid", "not checked", "expired", ...); "" otherwise. */
EKV_EXPORT const char* EKV_CALL ekvSignatureWord(int32_t signature);
EKV_EXPORT const char* EKV_CALL ekvChainWord(int32_t chain);
EKV_EXPORT const char* EKV_CALL ekvPeriodWord(int32_t period);

/*
 * The verdict over a whole card: the results of its three triples (types 1, 2 and 3, in this
 * order) and the records they were checked over. Every face reports this verdict, its word and
 * its reason; none computes one of its own.
 */
#define EKV_VERDICT_GENUINE      1  /* "genuine": every file signed, bound and trusted */
#define EKV_VERDICT_NOT_GENUINE  2  /* "not genuine": a signature, chain or binding fails */
#define EKV_VERDICT_UNVERIFIED   3  /* "unverified": not proven either way */

/*
 * Decides the verdict. records and results hold three entries each, types 1 to 3; anchorsGiven
 * is non-zero when the results were checked against trust anchors. Beyond the results, each
 * triple is bound to its file (the D-file of type 1 holds data template 71, of type 2 72, of
 * type 3 another template of the 7x kind) and the triples whose signature is valid to one
 * another (the same certificate in their C-files). *reason receives a static text.
 * @retval 0    *verdict and *reason set
 * @retval 87   a pointer is null
 */
EKV_EXPORT int32_t EKV_CALL ekvCardVerdict(const RawRegistration* records, const EkvResult* results,
                                           int32_t anchorsGiven, int32_t* verdict,
                                           const char** reason);

/* "genuine", "not genuine", "unverified"; "" otherwise. */
EKV_EXPORT const char* EKV_CALL ekvVerdictWord(int32_t verdict);

/* The word of one EKV_WEAK_ bit ("SHA-1 signature", ...); "" for anything else. */
EKV_EXPORT const char* EKV_CALL ekvWeaknessWord(int32_t weakBit);

/* The warning every face shows when no trust anchors were given. */
EKV_EXPORT const char* EKV_CALL ekvNoAnchorsWarning(void);

/* What is wrong with a trust path that ekvTrustAddPath refused with this status, in words
 * ("no such file or folder", ...). */
EKV_EXPORT const char* EKV_CALL ekvTrustPathProblem(int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* EKESTREL_VERIFY_H */

"""The issuing authority's signature over each file triple, checked by the companion library
eKestrelVerify (``libeKestrelVerify.so.1`` on Linux, ``eKestrelVerify.dll`` on Windows).

>>> triple = ekestrel.read_registration(1)
>>> ekestrel.verify(triple, trust=["roots/"]).signature      # "valid", "invalid", ...
>>> results = ekestrel.verify_card(trust=["roots/"])         # {1: ..., 2: ..., 3: ...}
>>> ekestrel.verdict(results.values())                        # "genuine", ...

The words are the library's own and the ones ``ekestrel-read --verify`` prints. The library
keeps no state beyond the trust anchors of one call, so :func:`verify` needs no lock; only
:func:`verify_card`, which reads the card, holds ``ekestrel.LOCK``.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from dataclasses import dataclass
from typing import (Dict, FrozenSet, Iterable, List, Mapping, Optional, Sequence, Tuple,
                    Union)

from ._card import _on_card, _read_selected
from ._library import (LOCK, Candidate, CRawRegistration, Declaration, LoadedOnce, library,
                       load_first, loaded_from)
from ._records import Card, Registration
from ._status import EkestrelError
from ._text import display_text, json_string, json_value

#: The environment variable that names the verify library file when no path is given.
VERIFY_ENVIRONMENT_VARIABLE = "EKESTREL_VERIFY_LIBRARY"

if sys.platform == "win32":
    VERIFY_USUAL_NAMES: Tuple[str, ...] = ("eKestrelVerify.dll",)
else:
    VERIFY_USUAL_NAMES = ("libeKestrelVerify.so.1",)

#: A trust anchor: a DER or PEM file (one or more certificates), or a folder of such files.
TrustPath = Union[str, "os.PathLike[str]"]

# Status codes of eKestrelVerify.h (Windows error numbers).
EKV_OK = 0
EKV_ERROR_NAMES = {
    2: "EKV_ERROR_FILE_NOT_FOUND",
    5: "EKV_ERROR_ACCESS_DENIED",
    8: "EKV_ERROR_NOT_ENOUGH_MEMORY",
    11: "EKV_ERROR_BAD_FORMAT",
    87: "EKV_ERROR_INVALID_PARAMETER",
}
# What ekestrel-read says of a trust path the library refused, by status.
_TRUST_PATH_PROBLEMS = {
    2: "no such file or folder",
    5: "cannot be read",
    11: "no certificate (DER or PEM) found",
}

#: The weakness bits of ``EkvResult.weak`` and their words, in the order they are reported.
WEAKNESSES: Tuple[Tuple[int, str], ...] = (
    (1, "SHA-1 signature"),
    (2, "RSA key below 2048 bits"),
    (4, "certificate signed with SHA-1"),
)

NO_ANCHORS_WARNING = ("no trust anchors were given (--trust), so no chain was checked: a card "
                      "signed by a key of its own is not proof of anything")
_VERDICT_REASONS = {
    "genuine": "every signature is valid and every certificate chains to the trust anchors "
               "given",
    "not genuine": "a signature is invalid or a certificate does not chain to the trust "
                   "anchors given",
    "unverified": "a signature is absent or of a kind that cannot be checked",
}
_FILE_NUMBERS = ("001", "011", "021")
_LONGEST_AREA = 0x7FFFFFFF


class VerifyError(Exception):
    """eKestrelVerify refused a call: a trust path it could not load (``path`` names it), or a
    check it could not make. ``code`` is the library's status (``EKV_ERROR_...``, a Windows
    error number) and ``name`` its constant's name."""

    def __init__(self, code: int, message: str, path: Optional[str] = None) -> None:
        self.code = code
        self.name = EKV_ERROR_NAMES.get(code, "unknown status")
        self.path = path
        super().__init__(message)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.code, str(self), self.path))


class CEkvResult(ctypes.Structure):
    """``EkvResult``, 1812 bytes; texts are zero-terminated UTF-8."""

    _fields_ = [
        ("signature", ctypes.c_int32), ("chain", ctypes.c_int32), ("weak", ctypes.c_int32),
        ("keyBits", ctypes.c_int32), ("period", ctypes.c_int32),
        ("algorithm", ctypes.c_char * 32), ("hash", ctypes.c_char * 16),
        ("encoding", ctypes.c_char * 32), ("keyType", ctypes.c_char * 32),
        ("subject", ctypes.c_char * 512), ("issuer", ctypes.c_char * 512),
        ("serial", ctypes.c_char * 96), ("notBefore", ctypes.c_char * 24),
        ("notAfter", ctypes.c_char * 24), ("signatureDetail", ctypes.c_char * 256),
        ("chainDetail", ctypes.c_char * 256),
    ]


if ctypes.sizeof(CEkvResult) != 1812:
    raise AssertionError(f"EkvResult is {ctypes.sizeof(CEkvResult)} bytes, "
                         "not 1812 as in eKestrelVerify.h")

_TRUST = ctypes.c_void_p  # EkvTrust*, opaque
_WORD = (ctypes.c_int32,)
_DECLARATIONS: Sequence[Declaration] = (
    ("ekvTrustCreate", (ctypes.POINTER(_TRUST),), ctypes.c_int32),
    ("ekvTrustFree", (_TRUST,), None),
    ("ekvTrustAddPath", (_TRUST, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)),
     ctypes.c_int32),
    # The byte areas as char pointers, so that bytes objects pass without a copy.
    ("ekvVerify", (ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                   ctypes.c_char_p, ctypes.c_int32, _TRUST, ctypes.POINTER(CEkvResult)),
     ctypes.c_int32),
    ("ekvSignatureWord", _WORD, ctypes.c_char_p),
    ("ekvChainWord", _WORD, ctypes.c_char_p),
    ("ekvPeriodWord", _WORD, ctypes.c_char_p),
)


def _beside_the_ekestrel_library(tried: List[str]) -> List[Candidate]:
    """The folder the eKestrel library was loaded from, where a build or a package puts both."""
    main_library = loaded_from()
    folder = os.path.dirname(main_library) if main_library else ""
    if folder:
        besides = [os.path.join(folder, name) for name in VERIFY_USUAL_NAMES]
        return [(beside, f"beside the eKestrel library, {beside!r}") for beside in besides]
    if main_library is None:
        tried.append("beside the eKestrel library (not loaded yet)")
    else:
        tried.append(f"beside the eKestrel library (loaded by the name {main_library!r})")
    return []


def find_verify_library(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads eKestrelVerify: ``path`` if given, else ``$EKESTREL_VERIFY_LIBRARY`` if set, else
    the platform's usual search for ``libeKestrelVerify.so.1`` or ``eKestrelVerify.dll``, and
    last the folder the eKestrel library was loaded from (where a build or a package puts both).

    A path or variable given is the only place tried, as for the eKestrel library. Returns the
    library and what was loaded; raises :class:`LibraryNotFoundError` naming what was tried.
    """
    return load_first("the eKestrelVerify library", path, VERIFY_ENVIRONMENT_VARIABLE,
                      VERIFY_USUAL_NAMES, _DECLARATIONS, _beside_the_ekestrel_library)


_LOADED = LoadedOnce("the eKestrelVerify library", find_verify_library, threading.Lock())


def verify_library(path: Optional[str] = None) -> ctypes.CDLL:
    """The loaded eKestrelVerify, loading it on first use (see :func:`find_verify_library`);
    asking for another path afterwards is an error."""
    return _LOADED.get(path)


def load_verify_library(path: Optional[str] = None) -> str:
    """Loads eKestrelVerify now, from ``path`` if given, and returns what was loaded;
    :func:`verify` loads it on first use otherwise."""
    verify_library(path)
    return _LOADED.source


@dataclass(frozen=True)
class Verification:
    """The check of one file triple: the E-file's signature over the D-file's registration
    data, and the C-file's certificate against the trust anchors. Texts are ``""`` where they
    do not apply (all the certificate's fields when the C-file holds none)."""

    #: ``"valid"``, ``"invalid"``, ``"absent"`` (the E-file is empty) or ``"unsupported"``
    signature: str
    #: ``"trusted"``, ``"untrusted"`` or ``"not checked"`` (no trust anchors were given)
    chain: str
    algorithm: str  #: ``"RSA PKCS#1 v1.5"``, ``"RSA-PSS"``, ``"ECDSA"``
    hash: str  #: ``"SHA-1"`` ... ``"SHA-512"``
    encoding: str  #: how the E-file holds it: ``"plain"``, ``"r||s"``, ``"DER"``, ...
    key_type: str  #: ``"RSA"``, ``"RSA-PSS"``, ``"EC P-256"``, ...
    key_bits: int  #: the certificate key's size, 0 without a certificate
    subject: str  #: the signer certificate's subject, ``"CN=..., O=..., C=..."``
    issuer: str  #: its issuer, same form
    serial: str  #: its serial number, hex without leading zeros
    not_before: str  #: its validity dates, UTC, ``"2026-01-31T12:00:00Z"``
    not_after: str
    #: the dates against the clock: ``"current"``, ``"expired"``, ``"not yet valid"``
    period: str
    #: words of :data:`WEAKNESSES` that apply; the result stands, but is no longer strong
    weak: FrozenSet[str]
    signature_detail: str  #: why the signature is not valid, in words
    chain_detail: str  #: why the chain is not trusted, in words

    def summary(self) -> str:
        """The triple's line as ``ekestrel-read --verify`` prints it."""
        parts = [f"signature {self.signature}, chain {self.chain}"]
        if self.algorithm or self.encoding:
            parts.append(_joined((self.algorithm, self.hash, self.encoding), ", "))
        if self.key_bits > 0:
            parts += [f"{self.key_type} {self.key_bits} bits",
                      "signer " + display_text(self.subject.encode("utf-8")),
                      "issuer " + display_text(self.issuer.encode("utf-8")),
                      "serial " + self.serial,
                      f"valid {self.not_before} to {self.not_after} ({self.period})"]
        if self.weak:
            parts.append("weak: " + ", ".join(_weak_in_order(self.weak)))
        if self.signature_detail:
            parts.append(self.signature_detail)
        if self.chain_detail:
            parts.append("chain: " + self.chain_detail)
        return _joined(parts, "; ")


def _joined(parts: Iterable[str], separator: str) -> str:
    # As ekestrel-read joins: no separator before the first part that is not empty.
    result = ""
    for part in parts:
        result += (separator if result else "") + part
    return result


def _weak_in_order(weak: FrozenSet[str]) -> List[str]:
    return [word for _, word in WEAKNESSES if word in weak]


def _word(text: Optional[bytes]) -> str:
    return (text or b"").decode("utf-8", "replace")


def _verification_of(result: CEkvResult) -> Verification:
    lib = verify_library()
    return Verification(
        signature=_word(lib.ekvSignatureWord(result.signature)),
        chain=_word(lib.ekvChainWord(result.chain)),
        algorithm=_word(result.algorithm), hash=_word(result.hash),
        encoding=_word(result.encoding), key_type=_word(result.keyType),
        key_bits=max(0, result.keyBits), subject=_word(result.subject),
        issuer=_word(result.issuer), serial=_word(result.serial),
        not_before=_word(result.notBefore), not_after=_word(result.notAfter),
        period=_word(lib.ekvPeriodWord(result.period)),
        weak=frozenset(word for bit, word in WEAKNESSES if result.weak & bit),
        signature_detail=_word(result.signatureDetail),
        chain_detail=_word(result.chainDetail))


def _path_bytes(path: str) -> bytes:
    # The library takes UTF-8 paths; on POSIX the file system's own bytes are passed unchanged.
    return path.encode("utf-8") if sys.platform == "win32" else os.fsencode(path)


def _trust_paths(trust: Union[TrustPath, Sequence[TrustPath]]) -> List[str]:
    # One path on its own is taken as one path, not as a sequence of characters.
    if isinstance(trust, (str, os.PathLike)):
        return [os.fspath(trust)]
    return [os.fspath(path) for path in trust]


class _Anchors:
    """The trust anchors of one call: no paths, no anchors (the chain is not checked)."""

    def __init__(self, paths: Sequence[str]) -> None:
        self._lib = verify_library()
        self.handle = _TRUST()
        if not paths:
            return
        status = self._lib.ekvTrustCreate(ctypes.byref(self.handle))
        if status != EKV_OK:
            raise VerifyError(status, "not enough memory for the trust anchors")
        try:
            for path in paths:
                self._add(path)
        except BaseException:
            self.close()
            raise

    def _add(self, path: str) -> None:
        status = self._lib.ekvTrustAddPath(self.handle, _path_bytes(path), None)
        if status == EKV_OK:
            return
        problem = _TRUST_PATH_PROBLEMS.get(status, f"cannot be loaded (status {status})")
        place = display_text(_path_bytes(path))
        raise VerifyError(status, f"trust anchors {place}: {problem}", path)

    def close(self) -> None:
        if self.handle:
            self._lib.ekvTrustFree(self.handle)
            self.handle = _TRUST()

    def __enter__(self) -> "_Anchors":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()


def _area(data: bytes, what: str) -> bytes:
    if len(data) > _LONGEST_AREA:
        raise ValueError(f"{what} is too long for the library ({len(data)} bytes)")
    return bytes(data)


def _check(registration: Registration, anchors: _Anchors) -> Verification:
    signed = _area(registration.d_file, "d_file")
    signature = _area(registration.e_file, "e_file")
    certificate = _area(registration.c_file, "c_file")
    result = CEkvResult()
    status = verify_library().ekvVerify(signed, len(signed), signature, len(signature),
                                        certificate, len(certificate), anchors.handle,
                                        ctypes.byref(result))
    if status != EKV_OK:
        raise VerifyError(status, f"verifying the files of triple {registration.type}: "
                                  f"{EKV_ERROR_NAMES.get(status, 'unknown status')} ({status})")
    return _verification_of(result)


def verify(registration: Registration,
           trust: Union[TrustPath, Sequence[TrustPath]] = ()) -> Verification:
    """Checks one triple as :func:`ekestrel.read_registration` hands it out (or any
    :class:`Registration` built from bytes): the signature in ``e_file`` over ``d_file``, made
    with the key of the certificate in ``c_file``, and with ``trust`` (DER or PEM files, or
    folders of them) that certificate's chain to one of those anchors.

    A forged card is a result, not an error. A trust path the library cannot load raises
    :class:`VerifyError` with its ``code`` and ``path``; a missing library raises
    :class:`LibraryNotFoundError`.
    """
    with _Anchors(_trust_paths(trust)) as anchors:
        return _check(registration, anchors)


def _read_triple(type: int, shown: str) -> Registration:
    record = CRawRegistration()
    status = library().sdReadRegistration(ctypes.byref(record), type)
    if status != 0:
        raise EkestrelError(status, f"verifying the files of triple {type}")

    def stored(area: ctypes.Array, length: int) -> bytes:  # type: ignore[type-arg]
        return bytes(area[:max(0, min(length, len(area)))])

    return Registration(shown, type, stored(record.dFile, record.dFileLength),
                        stored(record.eFile, record.eFileLength),
                        stored(record.cFile, record.cFileLength))


def _verify_triples(shown: str, anchors: _Anchors) -> Dict[int, Verification]:
    return {type: _check(_read_triple(type, shown), anchors) for type in (1, 2, 3)}


def verify_card(reader: Optional[str] = None,
                trust: Union[TrustPath, Sequence[TrustPath]] = ()) -> Dict[int, Verification]:
    """Reads the three triples of the card (the reader chosen as for :func:`ekestrel.read`)
    and checks each against ``trust`` as :func:`verify` does: ``{1: ..., 2: ..., 3: ...}`` for
    D001, D011 and D021. The trust anchors are loaded before the card is read. A card without
    the triples raises :class:`EkestrelError` as reading them does."""
    with _Anchors(_trust_paths(trust)) as anchors, LOCK:
        return _on_card(reader, lambda shown: _verify_triples(shown, anchors))


def read_and_verify(reader: Optional[str],
                    trust: Union[TrustPath, Sequence[TrustPath]] = ()
                    ) -> Tuple[Card, Dict[int, Verification]]:
    """The card's data and its three checks from one selection of the reader, as
    ``ekestrel-read --verify`` reads them."""
    def read_both(shown: str) -> Tuple[Card, Dict[int, Verification]]:
        card = _read_selected(shown)
        return card, _verify_triples(shown, anchors)

    with _Anchors(_trust_paths(trust)) as anchors, LOCK:
        return _on_card(reader, read_both)


def _anchors_given(verifications: Sequence[Verification]) -> bool:
    # With anchors the library checks every chain; without, it checks none.
    return bool(verifications) and all(v.chain != "not checked" for v in verifications)


def verdict(verifications: Iterable[Verification]) -> str:
    """The verdict on a card from its checks, as ``ekestrel-read --verify`` gives it:
    ``"genuine"`` when anchors were given and every signature is valid and every chain
    trusted; ``"not genuine"`` when a signature is invalid or a chain untrusted;
    ``"unverified"`` otherwise (no anchors, or a signature absent or unsupported)."""
    checks = list(verifications)
    anchors = _anchors_given(checks)
    if any(v.signature == "invalid" or (anchors and v.chain != "trusted") for v in checks):
        return "not genuine"
    if anchors and all(v.signature == "valid" for v in checks):
        return "genuine"
    return "unverified"


def verdict_reason(verifications: Iterable[Verification]) -> str:
    """The words ``ekestrel-read --verify`` gives for the verdict."""
    checks = list(verifications)
    word = verdict(checks)
    if word == "unverified" and not _anchors_given(checks):
        return NO_ANCHORS_WARNING
    return _VERDICT_REASONS[word]


def authenticity_text(verifications: Mapping[int, Verification]) -> str:
    """The ``Authenticity`` lines of ``ekestrel-read --verify``, after the card's data."""
    checks = [verifications[type] for type in (1, 2, 3)]
    lines = ["", "Authenticity"]
    lines += [f"  {type} D{number}: {check.summary()}"
              for type, number, check in zip((1, 2, 3), _FILE_NUMBERS, checks)]
    lines.append(f"Verdict: {verdict(checks)}: {verdict_reason(checks)}")
    return "\n".join(lines) + "\n"


def _triple_json(check: Verification) -> str:
    members = [("signature", json_string(check.signature)),
               ("chain", json_string(check.chain))]
    texts = (("algorithm", check.algorithm), ("hash", check.hash),
             ("encoding", check.encoding), ("keyType", check.key_type))
    members += [(key, json_value(value.encode("utf-8"))) for key, value in texts if value]
    if check.key_bits > 0:
        members.append(("keyBits", str(check.key_bits)))
    texts = (("subject", check.subject), ("issuer", check.issuer), ("serial", check.serial),
             ("notBefore", check.not_before), ("notAfter", check.not_after),
             ("period", check.period))
    members += [(key, json_value(value.encode("utf-8"))) for key, value in texts if value]
    if check.weak:
        words = ", ".join(json_string(word) for word in _weak_in_order(check.weak))
        members.append(("weak", f"[{words}]"))
    texts = (("signatureDetail", check.signature_detail), ("chainDetail", check.chain_detail))
    members += [(key, json_value(value.encode("utf-8"))) for key, value in texts if value]
    body = ",\n".join(f"      {json_string(key)}: {value}" for key, value in members)
    return "{\n" + body + "\n    }"


def authenticity_json(verifications: Mapping[int, Verification]) -> str:
    """The member ``"authenticity"`` of ``ekestrel-read --verify --json``, indented for the
    top level, without a comma after it."""
    checks = [verifications[type] for type in (1, 2, 3)]
    text = '  "authenticity": {\n'
    text += "".join(f'    "{type}": {_triple_json(check)},\n'
                    for type, check in zip((1, 2, 3), checks))
    text += f'    "verdict": {json_string(verdict(checks))}'
    if not _anchors_given(checks):
        text += f',\n    "warning": {json_string(NO_ANCHORS_WARNING)}'
    return text + "\n  }\n"

# SPDX-License-Identifier: Apache-2.0
"""The issuing authority's signature over each file triple, checked by the companion library
eKestrelVerify (``libeKestrelVerify.so.1`` on Linux, ``eKestrelVerify.dll`` on Windows).

>>> triple = ekestrel.read_registration(1)
>>> ekestrel.verify(triple, trust=["roots/"]).signature      # "valid", "invalid", ...
>>> results = ekestrel.verify_card(trust=["roots/"])         # {1: ..., 2: ..., 3: ...}
>>> results.verdict                                           # "genuine", ...
>>> results.card.vehicle.registration_number                  # from the signed files only

The card is verified by eKestrelCore's one verified read, the same as ``ekestrel-read
--verify``: the three triples are read once, checked, and the data shown are parsed from those
very files. Every word, the verdict and its reason are the libraries' own.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import Any, Dict, FrozenSet, List, Mapping, Optional, Sequence, Tuple, Union

from . import _core
from ._card import read_json
from ._library import Declaration, LoadedOnce, beside_the_ekestrel_library, load_first
from ._records import Card, Registration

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
_DECLARATIONS: Sequence[Declaration] = (
    ("ekvTrustFree", (_TRUST,), None),
    # The byte areas as char pointers, so that bytes objects pass without a copy.
    ("ekvVerify", (ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                   ctypes.c_char_p, ctypes.c_int32, _TRUST, ctypes.POINTER(CEkvResult)),
     ctypes.c_int32),
)


def find_verify_library(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads eKestrelVerify: ``path`` if given, else ``$EKESTREL_VERIFY_LIBRARY`` if set, else
    the platform's usual search for ``libeKestrelVerify.so.1`` or ``eKestrelVerify.dll``, and
    last the folder the eKestrel library was loaded from (where a build or a package puts both).

    A path or variable given is the only place tried, as for the eKestrel library. Returns the
    library and what was loaded; raises :class:`LibraryNotFoundError` naming what was tried.
    """
    return load_first("the eKestrelVerify library", path, VERIFY_ENVIRONMENT_VARIABLE,
                      VERIFY_USUAL_NAMES, _DECLARATIONS,
                      beside_the_ekestrel_library(VERIFY_USUAL_NAMES))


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


def _text(value: Any) -> str:
    """A text of the JSON: a string, or ``{"hex": ...}`` for bytes that are not UTF-8."""
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"]).decode("utf-8", "replace")
    return str(value)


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
    #: the weakness words of eKestrelVerify that apply; the result stands, but is no longer
    #: strong
    weak: FrozenSet[str]
    signature_detail: str  #: why the signature is not valid, in words
    chain_detail: str  #: why the chain is not trusted, in words
    #: the triple's member of "authenticity" as eKestrelCore wrote it
    as_json: Mapping[str, Any] = field(default_factory=dict, repr=False, compare=False,
                                       hash=False)

    @classmethod
    def from_json(cls, triple: Mapping[str, Any]) -> "Verification":
        """The check of one triple's member of ``"authenticity"``."""
        def text(key: str) -> str:
            return _text(triple[key]) if key in triple else ""

        return cls(signature=text("signature"), chain=text("chain"),
                   algorithm=text("algorithm"), hash=text("hash"), encoding=text("encoding"),
                   key_type=text("keyType"), key_bits=int(triple.get("keyBits", 0)),
                   subject=text("subject"), issuer=text("issuer"), serial=text("serial"),
                   not_before=text("notBefore"), not_after=text("notAfter"),
                   period=text("period"), weak=frozenset(triple.get("weak", ())),
                   signature_detail=text("signatureDetail"), chain_detail=text("chainDetail"),
                   as_json=MappingProxyType(dict(triple)))

    def summary(self) -> str:
        """The triple's line as ``ekestrel-read --verify`` prints it."""
        return _core.render_text(dict(self.as_json)).rstrip("\n")


class CardVerification(Dict[int, Verification]):
    """The verified read of a card: ``{1: ..., 2: ..., 3: ...}`` for D001, D011 and D021, with
    the card's ``verdict`` (``"genuine"``, ``"not genuine"``, ``"unverified"``), its ``reason``,
    the ``warning`` given without trust anchors (or ``""``), and the ``card`` whose data are
    those of the signed files (D031, which no signature covers, is left out)."""

    def __init__(self, card: Dict[str, Any]) -> None:
        authenticity = card["authenticity"]
        super().__init__({type: Verification.from_json(authenticity[str(type)])
                          for type in (1, 2, 3)})
        self.verdict: str = authenticity["verdict"]
        self.reason: str = authenticity["reason"]
        self.warning: str = authenticity.get("warning", "")
        self.card = Card.from_json(card)
        self.exit_status = _core.exit_status(card)


def _path_bytes(path: str) -> bytes:
    # The library takes UTF-8 paths; on POSIX the file system's own bytes are passed unchanged.
    return path.encode("utf-8") if sys.platform == "win32" else os.fsencode(path)


def _trust_paths(trust: Union[TrustPath, Sequence[TrustPath]]) -> List[str]:
    # One path on its own is taken as one path, not as a sequence of characters.
    if isinstance(trust, (str, os.PathLike)):
        return [os.fspath(trust)]
    return [os.fspath(path) for path in trust]


class _Anchors:
    """The trust anchors of one call, loaded by eKestrelCore: no paths, no anchors (the chain
    is not checked)."""

    def __init__(self, paths: Sequence[str]) -> None:
        self.handle = _TRUST()
        if not paths:
            return
        encoded = (ctypes.c_char_p * len(paths))(*(_path_bytes(path) for path in paths))
        error = ctypes.c_void_p()
        failed = ctypes.c_int32(0)
        status = _core.core().ekcLoadTrust(encoded, len(paths), ctypes.byref(self.handle),
                                           ctypes.byref(error), ctypes.byref(failed))
        if status != EKV_OK:
            message = _core._taken(error.value) if error.value else "trust anchors"
            raise VerifyError(status, message, paths[failed.value])

    def close(self) -> None:
        if self.handle:
            # Freed by the library that made it, whichever eKestrelVerify this module loaded.
            _core.core().ekcFreeTrust(self.handle)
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
    described, triple = _core.json_call(_core.core().ekcResultJson, ctypes.byref(result))
    if described != 0:
        raise MemoryError("eKestrelCore ran out of memory")
    return Verification.from_json(triple)


def verify(registration: Registration,
           trust: Union[TrustPath, Sequence[TrustPath]] = ()) -> Verification:
    """Checks one triple as :func:`ekestrel.read_registration` hands it out (or any
    :class:`Registration` built from bytes): the signature in ``e_file`` over ``d_file``, made
    with the key of the certificate in ``c_file``, and with ``trust`` (DER or PEM files, or
    folders of them) that certificate's chain to one of those anchors. This checks bytes only;
    :func:`verify_card` gives the verdict on a card.

    A forged card is a result, not an error. A trust path the library cannot load raises
    :class:`VerifyError` with its ``code`` and ``path``; a missing library raises
    :class:`LibraryNotFoundError`.
    """
    with _Anchors(_trust_paths(trust)) as anchors:
        return _check(registration, anchors)


def verified_json(reader: Optional[str] = None,
                  trust: Union[TrustPath, Sequence[TrustPath]] = ()) -> Dict[str, Any]:
    """The JSON object of ``ekestrel-read --verify --json``: the verified read."""
    with _Anchors(_trust_paths(trust)) as anchors:
        return read_json(reader, verify=True, trust=anchors.handle.value)


def verify_card(reader: Optional[str] = None,
                trust: Union[TrustPath, Sequence[TrustPath]] = ()) -> CardVerification:
    """The verified read of the card (the reader chosen as for :func:`ekestrel.read`) against
    ``trust``: the three checks, the verdict and the card as its signed files hold it. The
    trust anchors are loaded before the card is read. A card that cannot be read raises
    :class:`EkestrelError`."""
    return CardVerification(verified_json(reader, trust))


def read_and_verify(reader: Optional[str],
                    trust: Union[TrustPath, Sequence[TrustPath]] = ()
                    ) -> Tuple[Card, CardVerification]:
    """The card's data and its checks from the one verified read."""
    checks = verify_card(reader, trust)
    return checks.card, checks


def verdict(checks: CardVerification) -> str:
    """The verdict of a verified read (:func:`verify_card`), as eKestrelVerify decided it."""
    if not isinstance(checks, CardVerification):
        raise TypeError("the verdict belongs to a verified read: pass what verify_card returned")
    return checks.verdict

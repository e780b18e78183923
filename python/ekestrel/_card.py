# SPDX-License-Identifier: Apache-2.0
"""Reading a card through eKestrelCore: readers, a card's data, one triple of files."""

from __future__ import annotations

import ctypes
from typing import Any, Dict, List, Optional, Tuple

from . import _core
from ._library import LOCK, CRawRegistration
from ._records import Card, Registration
from ._status import EkestrelError, Status

_NAME_ENCODING = "utf-8"


def _prefix(reader: Optional[str]) -> Optional[bytes]:
    return None if reader is None else reader.encode(_NAME_ENCODING)


def _name(value: Any) -> str:
    """A reader name of the JSON: a string, or ``{"hex": ...}`` for bytes that are not UTF-8."""
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"]).decode(_NAME_ENCODING, "replace")
    return str(value)


def _succeeded(status: int, result: Dict[str, Any]) -> Dict[str, Any]:
    if status != 0:
        raise EkestrelError.from_json(result) if result else EkestrelError(status)
    return result


def read_json(reader: Optional[str] = None, verify: bool = False,
              trust: Optional[int] = None) -> Dict[str, Any]:
    """The card's JSON object as ``ekestrel-read --json`` prints it, with ``"authenticity"``
    for the verified read. Raises :class:`EkestrelError` on failure."""
    with LOCK:
        flags = _core.READ_VERIFY if verify else 0
        return _succeeded(*_core.json_call(_core.core().ekcReadCard, _prefix(reader), flags,
                                           trust))


def start() -> None:
    """Starts the library unless it runs already. The first start that finds readers lists
    them; the list then stays as it is until the process ends (readers attached later do not
    appear)."""
    with LOCK:
        _core.core()
        status = _core.library().sdStartup()
        if status & 0xFFFFFFFF != Status.ERROR_SERVICE_ALREADY_RUNNING and status != 0:
            raise EkestrelError(status, "starting the library")


def readers_json() -> Dict[str, Any]:
    """``{"readers": [...]}`` as ``ekestrel-read --list --json`` prints it."""
    with LOCK:
        return _succeeded(*_core.json_call(_core.core().ekcListReaders))


def readers() -> List[str]:
    """The names of the smart card readers, in the library's order. Starts the library."""
    return [_name(value) for value in readers_json()["readers"]]


def _listed() -> List[Tuple[int, str]]:
    """(position, name) of every reader, for the watch."""
    return list(enumerate(readers()))


def reader_for_prefix(names: List[str], prefix: str) -> Optional[str]:
    """The reader ``SelectReader`` reaches for a prefix: the first whose name begins with it."""
    return next((name for name in names if name.startswith(prefix)), None)


def selectable_readers(names: List[str]) -> List[str]:
    """The readers that selecting by their own full name reaches (a name that begins an
    earlier reader's name reaches that earlier reader instead)."""
    return [name for name in names if reader_for_prefix(names, name) == name]


def read(reader: Optional[str] = None) -> Card:
    """Reads the card in the first reader whose name begins with ``reader``, or without it the
    card in the first reader that holds one. Raises :class:`EkestrelError` on failure."""
    return Card.from_json(read_json(reader))


def read_reader(name: str) -> Card:
    """Reads the card in the reader of exactly this name (for the watch)."""
    return read(name)


def read_registration(type: int, reader: Optional[str] = None) -> Registration:
    """One triple of card files straight from the card: ``type`` 1 (D001, E001, C001),
    2 (D011, E011, C011) or 3 (D021, E021, C021). The reader is chosen as for :func:`read`."""
    record = CRawRegistration()
    with LOCK:
        result = _succeeded(*_core.json_call(_core.core().ekcReadRegistration, _prefix(reader),
                                             int(type), ctypes.byref(record)))

    def stored(area: ctypes.Array, length: int) -> bytes:  # type: ignore[type-arg]
        return bytes(area[:max(0, min(length, len(area)))])

    return Registration(_name(result["reader"]), int(type),
                        stored(record.dFile, record.dFileLength),
                        stored(record.eFile, record.eFileLength),
                        stored(record.cFile, record.cFileLength))

"""The library's calls as Python functions: readers, a card's data, one triple of files."""

from __future__ import annotations

import ctypes
from typing import Callable, Dict, List, Optional, Tuple, Type, TypeVar

from ._library import (LOCK, CDocumentData, CPersonalData, CRawRegistration, CVehicleData,
                       library)
from ._records import Card, DocumentData, PersonalData, Record, Registration, VehicleData
from ._status import EkestrelError, Status

_LONGEST_READER_NAME = 64 * 1024
_NAME_ENCODING = "utf-8"


def _check(status: int, action: str) -> None:
    if status != 0:
        raise EkestrelError(status, action)


def _quoted(name: str) -> str:
    return f'"{name}"'


def start() -> None:
    """Starts the library unless it runs already. The first start that finds readers lists
    them; the list then stays as it is until the process ends (readers attached later do not
    appear)."""
    with LOCK:
        status = library().sdStartup()
        if status != Status.ERROR_SERVICE_ALREADY_RUNNING:
            _check(status, "starting the library")


def _reader_name(index: int) -> Tuple[int, str]:
    """GetReaderName with a buffer that grows to the size the library asks for: the status
    (unsigned) and the name. Past the last reader the status is SCARD_E_UNKNOWN_READER; a place
    that holds no usable reader gives SCARD_E_READER_UNAVAILABLE."""
    lib = library()
    size = 64
    while True:
        buffer = ctypes.create_string_buffer(size)
        needed = ctypes.c_int32(size)
        status = lib.GetReaderName(index, buffer, ctypes.byref(needed)) & 0xFFFFFFFF
        grows = size < needed.value <= _LONGEST_READER_NAME
        if status == Status.SCARD_E_INSUFFICIENT_BUFFER and grows:
            size = needed.value
            continue
        if status in (0, Status.SCARD_E_UNKNOWN_READER, Status.SCARD_E_READER_UNAVAILABLE):
            return status, buffer.value.decode(_NAME_ENCODING, "replace")
        raise EkestrelError(status, "listing the readers")


def _listed() -> List[Tuple[int, str]]:
    """(index, name) of every usable place in the library's reader list."""
    readers = []
    for index in range(0x7FFFFFFF):
        status, name = _reader_name(index)
        if status == Status.SCARD_E_UNKNOWN_READER:
            break
        if status == 0:
            readers.append((index, name))
    return readers


def readers() -> List[str]:
    """The names of the smart card readers, in the library's order. Starts the library."""
    with LOCK:
        start()
        return [name for _, name in _listed()]


def reader_for_prefix(names: List[str], prefix: str) -> Optional[str]:
    """The reader ``SelectReader`` reaches for a prefix: the first whose name begins with it."""
    return next((name for name in names if name.startswith(prefix)), None)


def selectable_readers(names: List[str]) -> List[str]:
    """The readers that selecting by their own full name reaches (a name that begins an
    earlier reader's name reaches that earlier reader instead)."""
    return [name for name in names if reader_for_prefix(names, name) == name]


Result = TypeVar("Result")


def _on_reader(prefix: str, shown: str, step: Callable[[], Result]) -> Result:
    _check(library().SelectReader(prefix.encode(_NAME_ENCODING)),
           f"selecting the reader {_quoted(prefix)}")
    try:
        return step()
    except EkestrelError as error:
        raise EkestrelError(error.code, f"{error.action} in {_quoted(shown)}") from None


def _on_card(reader: Optional[str], step: Callable[[str], Result]) -> Result:
    """Runs ``step`` on the reader named by the prefix, or else on each reader in turn until
    one holds a card, as ``ekestrel-read`` does."""
    start()
    names = [name for _, name in _listed()]
    if reader is not None:
        shown = reader_for_prefix(names, reader) or reader
        return _on_reader(reader, shown, lambda: step(shown))
    for name in selectable_readers(names):
        try:
            return _on_reader(name, name, lambda: step(name))
        except EkestrelError as error:
            if error.code != Status.SCARD_E_NO_SMARTCARD:
                raise
    if not names:
        raise EkestrelError(Status.SCARD_E_NO_READERS_AVAILABLE, "looking for a card")
    raise EkestrelError(Status.SCARD_E_NO_SMARTCARD, "looking for a card in every reader")


RecordType = TypeVar("RecordType", bound=Record)


def _record_of(record: Type[RecordType], structure: ctypes.Structure) -> RecordType:
    raw: Dict[str, bytes] = {}
    for info in record.fields():
        area = getattr(structure, info.key)
        length = max(0, min(getattr(structure, info.key + "Length"), info.size))
        raw[info.key] = bytes(area[:length])
    return record.from_raw(raw)


def _read_selected(reader: str) -> Card:
    lib = library()
    _check(lib.sdProcessNewCard(), "reading the card")
    document, vehicle, personal = CDocumentData(), CVehicleData(), CPersonalData()
    _check(lib.sdReadDocumentData(ctypes.byref(document)), "reading the document data")
    _check(lib.sdReadVehicleData(ctypes.byref(vehicle)), "reading the vehicle data")
    _check(lib.sdReadPersonalData(ctypes.byref(personal)), "reading the personal data")
    return Card(reader, _record_of(DocumentData, document), _record_of(VehicleData, vehicle),
                _record_of(PersonalData, personal))


def read(reader: Optional[str] = None) -> Card:
    """Reads the card in the first reader whose name begins with ``reader``, or without it the
    card in the first reader that holds one. Raises :class:`EkestrelError` on failure."""
    with LOCK:
        return _on_card(reader, _read_selected)


def read_reader(name: str) -> Card:
    """Reads the card in the reader of exactly this name (for the watch)."""
    with LOCK:
        start()
        return _on_reader(name, name, lambda: _read_selected(name))


def read_registration(type: int, reader: Optional[str] = None) -> Registration:
    """One triple of card files straight from the card: ``type`` 1 (D001, E001, C001),
    2 (D011, E011, C011) or 3 (D021, E021, C021). The reader is chosen as for :func:`read`."""
    def read_files(shown: str) -> Registration:
        record = CRawRegistration()
        _check(library().sdReadRegistration(ctypes.byref(record), int(type)), "reading the files")

        def stored(area: ctypes.Array, length: int) -> bytes:  # type: ignore[type-arg]
            return bytes(area[:max(0, min(length, len(area)))])

        return Registration(shown, int(type), stored(record.dFile, record.dFileLength),
                            stored(record.eFile, record.eFileLength),
                            stored(record.cFile, record.cFileLength))

    with LOCK:
        return _on_card(reader, read_files)


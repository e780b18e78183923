"""Finding and loading the shipped library, and the C declarations of its nine exports.

The structures mirror ``eKestrelAPI.h`` field by field; their sizes and offsets are checked when
the module is imported, so a layout that drifts from the header cannot pass unnoticed.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional, Sequence, Tuple, Type

from ._records import DocumentData, PersonalData, Record, VehicleData

#: The environment variable that names the library file when no path is given.
ENVIRONMENT_VARIABLE = "EKESTREL_LIBRARY"

if sys.platform == "win32":
    USUAL_NAMES: Tuple[str, ...] = ("eKestrelAPI.dll",)
else:
    USUAL_NAMES = ("libeKestrelAPI.so.1",)

#: Serialises every call into the library. The library keeps global state (the reader list,
#: the selected reader, the data of the last card) and must be used from one thread at a time;
#: every function of this package holds this lock for its whole sequence of library calls.
LOCK = threading.RLock()


class LibraryNotFoundError(OSError):
    """The library could not be loaded; the message names every place that was tried."""


def _structure(record: Type[Record]) -> Type[ctypes.Structure]:
    sizes = {info.key: info.size for info in record.fields()}
    if set(sizes) != set(record.LAYOUT):
        raise AssertionError(f"{record.STRUCTURE}: field table and layout differ")
    layout: List[Tuple[str, type]] = []
    for name in record.LAYOUT:
        layout += [(name, ctypes.c_uint8 * sizes[name]), (name + "Length", ctypes.c_int32)]
    structure = type(record.STRUCTURE, (ctypes.Structure,), {"_fields_": layout})
    if ctypes.sizeof(structure) != record.STRUCTURE_SIZE:
        raise AssertionError(f"{record.STRUCTURE} is {ctypes.sizeof(structure)} bytes, "
                             f"not {record.STRUCTURE_SIZE} as in eKestrelAPI.h")
    return structure


CDocumentData = _structure(DocumentData)
CVehicleData = _structure(VehicleData)
CPersonalData = _structure(PersonalData)


class CRawRegistration(ctypes.Structure):
    """``RawRegistration``, 9228 bytes."""

    _fields_ = [
        ("dFile", ctypes.c_uint8 * 4096), ("dFileLength", ctypes.c_int32),
        ("eFile", ctypes.c_uint8 * 1024), ("eFileLength", ctypes.c_int32),
        ("cFile", ctypes.c_uint8 * 4096), ("cFileLength", ctypes.c_int32),
    ]


# The offsets eKestrelAPI.h checks at compile time, checked here once more.
_HEADER_OFFSETS = (
    (CDocumentData, "registrationDate", 204), (CDocumentData, "elementC9Length", 264),
    (CVehicleData, "registrationNumber", 448), (CVehicleData, "elementC4Length", 1264),
    (CPersonalData, "elementC3", 436), (CPersonalData, "personA9AddressLength", 868),
    (CRawRegistration, "eFile", 4100), (CRawRegistration, "cFileLength", 9224),
)
for _structure_type, _name, _offset in _HEADER_OFFSETS:
    if getattr(_structure_type, _name).offset != _offset:
        raise AssertionError(f"{_structure_type.__name__}.{_name} is not at offset {_offset}")
if ctypes.sizeof(CRawRegistration) != 9228:
    raise AssertionError("RawRegistration is not 9228 bytes")

_DECLARATIONS: Sequence[Tuple[str, Sequence[type]]] = (
    ("sdStartup", ()),
    ("sdCleanup", ()),
    ("GetReaderName", (ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32))),
    ("SelectReader", (ctypes.c_char_p,)),
    ("sdProcessNewCard", ()),
    ("sdReadDocumentData", (ctypes.POINTER(CDocumentData),)),
    ("sdReadVehicleData", (ctypes.POINTER(CVehicleData),)),
    ("sdReadPersonalData", (ctypes.POINTER(CPersonalData),)),
    ("sdReadRegistration", (ctypes.POINTER(CRawRegistration), ctypes.c_int32)),
)


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, arguments in _DECLARATIONS:
        function = getattr(library, name)
        function.argtypes = list(arguments)
        function.restype = ctypes.c_int32
    return library


def _try_load(target: str, tried: List[str], what: str) -> Optional[ctypes.CDLL]:
    try:
        # cdecl on every platform, so CDLL also for the 32-bit Windows DLL.
        return _declare(ctypes.CDLL(target))
    except (OSError, AttributeError) as error:
        tried.append(f"{what} ({error})")
        return None


def find_library(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads the library: ``path`` if given, else ``$EKESTREL_LIBRARY`` if set, else the
    platform's usual search for ``libeKestrelAPI.so.1`` or ``eKestrelAPI.dll``.

    The first of these that is given is the only one tried, so a path that does not work never
    leads to some other copy of the library. Returns the library and what was loaded.
    Raises :class:`LibraryNotFoundError` naming what was tried.
    """
    tried: List[str] = []
    if path is not None:
        library = _try_load(os.fspath(path), tried, f"the path given, {path!r}")
        if library is not None:
            return library, os.fspath(path)
    elif os.environ.get(ENVIRONMENT_VARIABLE):
        from_environment = os.environ[ENVIRONMENT_VARIABLE]
        library = _try_load(from_environment, tried,
                            f"{ENVIRONMENT_VARIABLE}={from_environment!r}")
        if library is not None:
            return library, from_environment
    else:
        for name in USUAL_NAMES:
            library = _try_load(name, tried, f"the system's search for {name}")
            if library is not None:
                return library, name
        tried.append(f"{ENVIRONMENT_VARIABLE} (not set)")
    raise LibraryNotFoundError("cannot load the eKestrel library; tried: " + "; ".join(tried))


class _Loaded:
    library: Optional[ctypes.CDLL] = None
    source: str = ""


def library(path: Optional[str] = None) -> ctypes.CDLL:
    """The loaded library, loading it on first use (see :func:`find_library`).

    The library's state belongs to the process, so it is loaded once; asking for another path
    afterwards is an error.
    """
    with LOCK:
        if _Loaded.library is None:
            _Loaded.library, _Loaded.source = find_library(path)
        elif path is not None and os.fspath(path) != _Loaded.source:
            raise LibraryNotFoundError(
                f"the eKestrel library is already loaded from {_Loaded.source!r}; "
                f"a process uses one copy, so {os.fspath(path)!r} is not loaded")
        return _Loaded.library


def loaded_from() -> Optional[str]:
    """What the library was loaded from, or None before it was loaded."""
    return _Loaded.source if _Loaded.library is not None else None

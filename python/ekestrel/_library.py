# SPDX-License-Identifier: Apache-2.0
"""Finding and loading the shipped libraries (the one loader for all of them), and the C
declarations of eKestrelAPI's nine exports."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Callable, ContextManager, List, Optional, Sequence, Tuple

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


class CRawRegistration(ctypes.Structure):
    """``RawRegistration``, 9228 bytes."""

    _fields_ = [
        ("dFile", ctypes.c_uint8 * 4096), ("dFileLength", ctypes.c_int32),
        ("eFile", ctypes.c_uint8 * 1024), ("eFileLength", ctypes.c_int32),
        ("cFile", ctypes.c_uint8 * 4096), ("cFileLength", ctypes.c_int32),
    ]


if ctypes.sizeof(CRawRegistration) != 9228 or CRawRegistration.cFileLength.offset != 9224:
    raise AssertionError("RawRegistration is not laid out as in eKestrelAPI.h")

# The nine exports and their arguments; every one returns an int32_t status. The package reads
# through eKestrelCore; the library is loaded first so that eKestrelCore binds to this copy.
_STRUCTURE = ctypes.c_void_p
_ARGUMENTS: Sequence[Tuple[str, Sequence[type]]] = (
    ("sdStartup", ()),
    ("sdCleanup", ()),
    ("GetReaderName", (ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32))),
    ("SelectReader", (ctypes.c_char_p,)),
    ("sdProcessNewCard", ()),
    ("sdReadDocumentData", (_STRUCTURE,)),
    ("sdReadVehicleData", (_STRUCTURE,)),
    ("sdReadPersonalData", (_STRUCTURE,)),
    ("sdReadRegistration", (ctypes.POINTER(CRawRegistration), ctypes.c_int32)),
)
_DECLARATIONS = tuple((name, arguments, ctypes.c_int32) for name, arguments in _ARGUMENTS)


#: One C function: its name, argument types and result type (None for void).
Declaration = Tuple[str, Sequence[type], Optional[type]]
#: Something to load and how the error names it when it cannot be loaded.
Candidate = Tuple[str, str]


def _try_load(target: str, what: str, declarations: Sequence[Declaration],
              tried: List[str]) -> Optional[ctypes.CDLL]:
    try:
        # cdecl on every platform, so CDLL also for the 32-bit Windows DLL.
        loaded = ctypes.CDLL(target)
        for name, arguments, result in declarations:
            function = getattr(loaded, name)
            function.argtypes = list(arguments)
            function.restype = result
        return loaded
    except (OSError, AttributeError) as error:
        tried.append(f"{what} ({error})")
        return None


#: Where a wheel puts the libraries: the package's own folder.
PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))


def _bundled(usual_names: Sequence[str]) -> List[Candidate]:
    """The copies a wheel installed beside this module, which match this package's version."""
    paths = [os.path.join(PACKAGE_FOLDER, name) for name in usual_names]
    return [(path, f"the copy in the package, {path!r}") for path in paths if os.path.isfile(path)]


def load_first(title: str, path: Optional[str], variable: str, usual_names: Sequence[str],
               declarations: Sequence[Declaration],
               further: Callable[[List[str]], List[Candidate]] = lambda tried: []
               ) -> Tuple[ctypes.CDLL, str]:
    """Loads a library: ``path`` if given, else the file the environment variable names if set,
    else the copy a wheel put into the package folder, else the platform's usual search for
    each of ``usual_names``, then ``further(tried)``'s candidates (it may add notes to
    ``tried`` instead).

    The first of path and variable that is given is the only place tried, so a path that does
    not work never leads to some other copy. Returns the library and what was loaded; raises
    :class:`LibraryNotFoundError` naming ``title`` and everything tried.
    """
    tried: List[str] = []
    searching = path is None and not os.environ.get(variable)
    if path is not None:
        candidates = [(os.fspath(path), f"the path given, {os.fspath(path)!r}")]
    elif not searching:
        candidates = [(os.environ[variable], f"{variable}={os.environ[variable]!r}")]
    else:
        candidates = _bundled(usual_names) + [
            (name, f"the system's search for {name}") for name in usual_names]
    for target, what in candidates:
        loaded = _try_load(target, what, declarations, tried)
        if loaded is not None:
            return loaded, target
    if searching:
        for target, what in further(tried):
            loaded = _try_load(target, what, declarations, tried)
            if loaded is not None:
                return loaded, target
        tried.append(f"{variable} (not set)")
    raise LibraryNotFoundError(f"cannot load {title}; tried: " + "; ".join(tried))


class LoadedOnce:
    """A library loaded on first use and kept for the process; asking for another path
    afterwards is an error, since a process uses one copy."""

    def __init__(self, title: str, find: Callable[[Optional[str]], Tuple[ctypes.CDLL, str]],
                 lock: ContextManager[object]) -> None:
        self._title = title
        self._find = find
        self._lock = lock
        self.library: Optional[ctypes.CDLL] = None
        self.source = ""

    def get(self, path: Optional[str] = None) -> ctypes.CDLL:
        with self._lock:
            if self.library is None:
                self.library, self.source = self._find(path)
            elif path is not None and os.fspath(path) != self.source:
                raise LibraryNotFoundError(
                    f"{self._title} is already loaded from {self.source!r}; "
                    f"a process uses one copy, so {os.fspath(path)!r} is not loaded")
            return self.library


def find_library(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads the library: ``path`` if given, else ``$EKESTREL_LIBRARY`` if set, else the copy in
    the package folder (a wheel's), else the platform's usual search for
    ``libeKestrelAPI.so.1`` or ``eKestrelAPI.dll``.

    The first of these that is given is the only one tried, so a path that does not work never
    leads to some other copy of the library. Returns the library and what was loaded.
    Raises :class:`LibraryNotFoundError` naming what was tried.
    """
    return load_first("the eKestrel library", path, ENVIRONMENT_VARIABLE, USUAL_NAMES,
                      _DECLARATIONS)


_LOADED = LoadedOnce("the eKestrel library", find_library, LOCK)


def library(path: Optional[str] = None) -> ctypes.CDLL:
    """The loaded library, loading it on first use (see :func:`find_library`).

    The library's state belongs to the process, so it is loaded once; asking for another path
    afterwards is an error.
    """
    return _LOADED.get(path)


def beside_the_ekestrel_library(names: Sequence[str]) -> Callable[[List[str]], List[Candidate]]:
    """Candidates in the folder the eKestrel library was loaded from, where a build or a
    package puts every library of the product."""
    def candidates(tried: List[str]) -> List[Candidate]:
        main_library = loaded_from()
        folder = os.path.dirname(main_library) if main_library else ""
        if folder:
            besides = [os.path.join(folder, name) for name in names]
            return [(beside, f"beside the eKestrel library, {beside!r}") for beside in besides]
        if main_library is None:
            tried.append("beside the eKestrel library (not loaded yet)")
        else:
            tried.append(f"beside the eKestrel library (loaded by the name {main_library!r})")
        return []
    return candidates


def loaded_from() -> Optional[str]:
    """What the library was loaded from, or None before it was loaded."""
    return _LOADED.source if _LOADED.library is not None else None

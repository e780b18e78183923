"""Finding and loading eKestrelCore, the companion every face shares, and the C declarations
of its functions (``eKestrelCore.h``)."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional, Sequence, Tuple

from ._library import Candidate, Declaration, LoadedOnce, load_first, loaded_from

#: The environment variable that names the eKestrelCore library file when no path is given.
CORE_ENVIRONMENT_VARIABLE = "EKESTREL_CORE_LIBRARY"

if sys.platform == "win32":
    CORE_USUAL_NAMES: Tuple[str, ...] = ("eKestrelCore.dll",)
else:
    CORE_USUAL_NAMES = ("libeKestrelCore.so.1",)

# ekcWatchNext's results (EKC_WATCH_*) and its timeout that waits without limit.
WATCH_EVENT, WATCH_TIMEOUT, WATCH_CANCELLED, WATCH_ENDED = 0, 1, 2, 3
WATCH_FOREVER = 0xFFFFFFFF

_TEXT_OUT = ctypes.POINTER(ctypes.c_void_p)
_DECLARATIONS: Sequence[Declaration] = (
    ("ekcFree", (ctypes.c_void_p,), None),
    ("ekcWatchOpen", (ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)), ctypes.c_int32),
    ("ekcWatchNext", (ctypes.c_void_p, ctypes.c_uint32, _TEXT_OUT), ctypes.c_int32),
    ("ekcWatchCancel", (ctypes.c_void_p,), None),
    ("ekcWatchClose", (ctypes.c_void_p,), None),
)


def _beside_the_ekestrel_library(tried: List[str]) -> List[Candidate]:
    """The folder the eKestrel library was loaded from, where a build or a package puts all."""
    main_library = loaded_from()
    folder = os.path.dirname(main_library) if main_library else ""
    if not folder:
        tried.append("beside the eKestrel library (not loaded from a folder)")
        return []
    besides = [os.path.join(folder, name) for name in CORE_USUAL_NAMES]
    return [(beside, f"beside the eKestrel library, {beside!r}") for beside in besides]


def find_core_library(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads eKestrelCore: ``path`` if given, else ``$EKESTREL_CORE_LIBRARY`` if set, else the
    platform's usual search for ``libeKestrelCore.so.1`` or ``eKestrelCore.dll``, and last the
    folder the eKestrel library was loaded from. Load the eKestrel library first: eKestrelCore
    then uses that same copy."""
    return load_first("the eKestrelCore library", path, CORE_ENVIRONMENT_VARIABLE,
                      CORE_USUAL_NAMES, _DECLARATIONS, _beside_the_ekestrel_library)


_LOADED = LoadedOnce("the eKestrelCore library", find_core_library, threading.Lock())


def core_library(path: Optional[str] = None) -> ctypes.CDLL:
    """The loaded eKestrelCore, loading it on first use (see :func:`find_core_library`)."""
    return _LOADED.get(path)


def take_text(pointer: ctypes.c_void_p) -> str:
    """A text eKestrelCore handed out, freed once copied."""
    if not pointer.value:
        return ""
    try:
        return ctypes.string_at(pointer.value).decode("utf-8", "replace")
    finally:
        core_library().ekcFree(pointer)

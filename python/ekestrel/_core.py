# SPDX-License-Identifier: Apache-2.0
"""eKestrelCore, the library every face of eKestrel shares (``libeKestrelCore.so.1`` on Linux,
``eKestrelCore.dll`` on Windows): it reads the card into its one JSON form, renders that form
as text, names the status codes and makes the verified read. The package binds it and keeps
no rule or table of its own.
"""

from __future__ import annotations

import ctypes
import json
import sys
from typing import Any, Callable, Dict, Optional, Tuple

from ._library import (LOCK, CRawRegistration, Declaration, LoadedOnce, beside_the_ekestrel_library,
                       library, load_first)

#: The environment variable that names the eKestrelCore library file when no path is given.
CORE_ENVIRONMENT_VARIABLE = "EKESTREL_CORE_LIBRARY"

if sys.platform == "win32":
    CORE_USUAL_NAMES: Tuple[str, ...] = ("eKestrelCore.dll",)
else:
    CORE_USUAL_NAMES = ("libeKestrelCore.so.1",)

#: ekcReadCard's flag for the verified read.
READ_VERIFY = 1

_TEXT_OUT = ctypes.POINTER(ctypes.c_void_p)
_DECLARATIONS: Tuple[Declaration, ...] = (
    ("ekcFree", (ctypes.c_void_p,), None),
    ("ekcReadCard", (ctypes.c_char_p, ctypes.c_uint32, ctypes.c_void_p, _TEXT_OUT), ctypes.c_int32),
    ("ekcReadRegistration", (ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(CRawRegistration),
                             _TEXT_OUT), ctypes.c_int32),
    ("ekcListReaders", (_TEXT_OUT,), ctypes.c_int32),
    ("ekcDescribeFields", (_TEXT_OUT,), ctypes.c_int32),
    ("ekcRenderText", (ctypes.c_char_p, _TEXT_OUT), ctypes.c_int32),
    ("ekcRenderJson", (ctypes.c_char_p, ctypes.c_uint32, _TEXT_OUT), ctypes.c_int32),
    ("ekcExitStatus", (ctypes.c_char_p,), ctypes.c_int32),
    ("ekcStatusName", (ctypes.c_int32,), ctypes.c_char_p),
    ("ekcStatusText", (ctypes.c_int32,), ctypes.c_char_p),
    ("ekcDescribeStatus", (ctypes.c_int32,), ctypes.c_void_p),
    ("ekcLoadTrust", (ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32,
                      ctypes.POINTER(ctypes.c_void_p), _TEXT_OUT,
                      ctypes.POINTER(ctypes.c_int32)), ctypes.c_int32),
    ("ekcFreeTrust", (ctypes.c_void_p,), None),
    ("ekcResultJson", (ctypes.c_void_p, _TEXT_OUT), ctypes.c_int32),
    ("ekcWatchOpen", (ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)), ctypes.c_int32),
    ("ekcWatchNext", (ctypes.c_void_p, ctypes.c_uint32, _TEXT_OUT), ctypes.c_int32),
    ("ekcWatchCancel", (ctypes.c_void_p,), None),
    ("ekcWatchClose", (ctypes.c_void_p,), None),
)

# ekcWatchNext's results (EKC_WATCH_*).
WATCH_EVENT, WATCH_TIMEOUT, WATCH_CANCELLED, WATCH_ENDED = 0, 1, 2, 3


def find_core_library(path: Optional[str] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads eKestrelCore: ``path`` if given, else ``$EKESTREL_CORE_LIBRARY`` if set, else the
    platform's usual search, and last the folder the eKestrel library was loaded from. The
    eKestrel library is loaded first, so that eKestrelCore works on the same copy."""
    library()
    return load_first("the eKestrelCore library", path, CORE_ENVIRONMENT_VARIABLE,
                      CORE_USUAL_NAMES, _DECLARATIONS,
                      beside_the_ekestrel_library(CORE_USUAL_NAMES))


_LOADED = LoadedOnce("the eKestrelCore library", find_core_library, LOCK)


def core(path: Optional[str] = None) -> ctypes.CDLL:
    """The loaded eKestrelCore, loading it on first use."""
    return _LOADED.get(path)


def _taken(pointer: Optional[int]) -> str:
    """The text eKestrelCore handed out, freed."""
    if not pointer:
        raise MemoryError("eKestrelCore ran out of memory")
    try:
        return ctypes.string_at(pointer).decode("utf-8")
    finally:
        core().ekcFree(pointer)


def json_call(function: Callable[..., int], *arguments: Any) -> Tuple[int, Dict[str, Any]]:
    """Calls a function that hands out JSON as its last argument: its status and the object."""
    out = ctypes.c_void_p()
    status = function(*arguments, ctypes.byref(out))
    if not out.value and status != 0:
        return status, {}  # refused before any JSON was made (an argument)
    return status, json.loads(_taken(out.value))


def _rendered(function: Callable[..., int], value: Dict[str, Any], *options: Any) -> str:
    out = ctypes.c_void_p()
    status = function(json.dumps(value).encode("utf-8"), *options, ctypes.byref(out))
    if status != 0:
        raise ValueError(f"eKestrelCore cannot render this JSON (status {status})")
    return _taken(out.value)


def render_text(value: Dict[str, Any]) -> str:
    """The text ekestrel-read prints for a JSON of eKestrelCore."""
    return _rendered(core().ekcRenderText, value)


def render_json(value: Dict[str, Any], one_line: bool = False) -> str:
    """The JSON as ekestrel-read prints it: indented, or on one line as the watch prints it."""
    return _rendered(core().ekcRenderJson, value, 1 if one_line else 0)


def exit_status(value: Dict[str, Any]) -> int:
    """The programs' exit status for a JSON of a read (0, 1, 3 or 4)."""
    return int(core().ekcExitStatus(json.dumps(value).encode("utf-8")))


def status_name(code: int) -> str:
    return (core().ekcStatusName(_signed(code)) or b"").decode("utf-8")


def status_text(code: int) -> str:
    return (core().ekcStatusText(_signed(code)) or b"").decode("utf-8")


def describe_status(code: int) -> str:
    return _taken(core().ekcDescribeStatus(_signed(code)))


def _signed(code: int) -> int:
    code &= 0xFFFFFFFF
    return code - 0x100000000 if code >= 0x80000000 else code


_FIELD_TABLES: Dict[str, Any] = {}


def field_tables() -> Dict[str, Any]:
    """The sections and their fields in the order every face shows them (loaded once)."""
    with LOCK:
        if not _FIELD_TABLES:
            status, tables = json_call(core().ekcDescribeFields)
            if status != 0:
                raise MemoryError("eKestrelCore ran out of memory")
            _FIELD_TABLES.update(tables)
        return _FIELD_TABLES

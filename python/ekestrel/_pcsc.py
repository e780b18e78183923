"""The one PC/SC call the watch needs beside the library: waiting for a change of the readers'
states (``SCardGetStatusChange``), from the same PC/SC library the eKestrel library uses."""

from __future__ import annotations

import ctypes
import sys
from typing import List, Optional, Sequence

from ._status import EkestrelError

if sys.platform == "win32":
    DWORD = ctypes.c_uint32
    LONG = ctypes.c_int32
    SCARDCONTEXT = ctypes.c_size_t
    _ATR_SIZE = 36
    _LIBRARY_NAME = "winscard.dll"
    _GET_STATUS_CHANGE = "SCardGetStatusChangeA"
else:
    # pcsc-lite: DWORD and LONG are the platform's long (64 bits on 64-bit Linux).
    DWORD = ctypes.c_ulong  # type: ignore[misc]
    LONG = ctypes.c_long  # type: ignore[misc]
    SCARDCONTEXT = ctypes.c_long  # type: ignore[misc]
    _ATR_SIZE = 33
    _LIBRARY_NAME = "libpcsclite.so.1"
    _GET_STATUS_CHANGE = "SCardGetStatusChange"

SCOPE_SYSTEM = 2
STATE_UNAWARE = 0x0000
STATE_CHANGED = 0x0002
STATE_UNKNOWN = 0x0004
STATE_PRESENT = 0x0020
E_TIMEOUT = 0x8010000A
E_UNKNOWN_READER = 0x80100009


class ReaderState(ctypes.Structure):
    """``SCARD_READERSTATE`` (``SCARD_READERSTATEA`` on Windows)."""

    _fields_ = [
        ("szReader", ctypes.c_char_p),
        ("pvUserData", ctypes.c_void_p),
        ("dwCurrentState", DWORD),
        ("dwEventState", DWORD),
        ("cbAtr", DWORD),
        ("rgbAtr", ctypes.c_uint8 * _ATR_SIZE),
    ]


def _load() -> ctypes.CDLL:
    if sys.platform == "win32":
        library: ctypes.CDLL = ctypes.WinDLL(_LIBRARY_NAME)  # type: ignore[attr-defined]
    else:
        library = ctypes.CDLL(_LIBRARY_NAME)
    library.SCardEstablishContext.argtypes = [DWORD, ctypes.c_void_p, ctypes.c_void_p,
                                              ctypes.POINTER(SCARDCONTEXT)]
    library.SCardEstablishContext.restype = LONG
    library.SCardReleaseContext.argtypes = [SCARDCONTEXT]
    library.SCardReleaseContext.restype = LONG
    get_status_change = getattr(library, _GET_STATUS_CHANGE)
    get_status_change.argtypes = [SCARDCONTEXT, DWORD, ctypes.POINTER(ReaderState), DWORD]
    get_status_change.restype = LONG
    return library


class Context:
    """A PC/SC context of the watch's own; released by :meth:`close` or ``with``."""

    def __init__(self) -> None:
        self._library = _load()
        self._handle = SCARDCONTEXT(0)
        result = self._library.SCardEstablishContext(SCOPE_SYSTEM, None, None,
                                                     ctypes.byref(self._handle))
        if result & 0xFFFFFFFF:
            raise EkestrelError(result, "connecting to the smart card service")
        self._open = True

    def __enter__(self) -> "Context":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def close(self) -> None:
        if self._open:
            self._library.SCardReleaseContext(self._handle)
            self._open = False

    @staticmethod
    def states(names: Sequence[str]) -> "ctypes.Array[ReaderState]":
        """Reader states for the names, each still unaware of its reader's state."""
        array = (ReaderState * len(names))()
        for state, name in zip(array, names):
            state.szReader = name.encode("utf-8")
            state.dwCurrentState = STATE_UNAWARE
        return array

    def wait(self, states: "ctypes.Array[ReaderState]", timeout_ms: int) -> int:
        """Blocks until a reader's state differs from its ``dwCurrentState`` or the time is up;
        the PC/SC result as an unsigned number."""
        get_status_change = getattr(self._library, _GET_STATUS_CHANGE)
        return int(get_status_change(self._handle, timeout_ms, states, len(states))) & 0xFFFFFFFF


class Presence:
    """Whether a reader holds a card, and whether a card seen now is one not yet reported.

    A card counts as new when the reader shows one after having been empty, or when the
    reader's event counter (the upper 16 bits of the state) moved since the last card was
    handled: it was taken out and put back in between two looks.
    """

    def __init__(self) -> None:
        self.present = False
        self.counter: Optional[int] = None

    def arrived(self, event_state: int) -> bool:
        """Takes in a new state; True when it shows a card not yet reported."""
        present = bool(event_state & STATE_PRESENT)
        counter = event_state >> 16
        new = present and (not self.present or counter != self.counter)
        self.present = present
        self.counter = counter
        return new

    def handled(self, event_state: int) -> None:
        """The state right after the card was read, with whatever the read itself changed
        (a reset), so that it does not count as another insertion."""
        self.present = bool(event_state & STATE_PRESENT)
        self.counter = event_state >> 16


def gone(state: ReaderState, result: int) -> bool:
    """The reader is no longer there."""
    return result == E_UNKNOWN_READER or bool(state.dwEventState & STATE_UNKNOWN)


def names_of(states: "ctypes.Array[ReaderState]") -> List[str]:
    return [state.szReader.decode("utf-8", "replace") for state in states]

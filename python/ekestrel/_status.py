# SPDX-License-Identifier: Apache-2.0
"""Status codes of the library and of PC/SC, with their names and plain explanations.

The codes are those of ``eKestrelAPI.h``; their names and explanations come from eKestrelCore,
the texts ``ekestrel-read`` prints.
"""

from __future__ import annotations

import enum
from typing import Any, Dict, Optional

from . import _core


class Status(enum.IntEnum):
    """Every status code the library returns, and the PC/SC results that reach a host unchanged.

    Values are the codes as unsigned 32-bit numbers, as the header writes them
    (``Status.SCARD_E_NO_SMARTCARD == 0x8010000C``).
    """

    ERROR_SUCCESS = 0
    ERROR_BAD_FORMAT = 11
    ERROR_INVALID_ACCESS = 12
    ERROR_INVALID_DATA = 13
    ERROR_INVALID_PARAMETER = 87
    ERROR_SERVICE_ALREADY_RUNNING = 1056
    ERROR_SERVICE_NOT_ACTIVE = 1062
    E_POINTER = 0x80004003
    SCARD_E_NO_MEMORY = 0x80100006
    SCARD_E_INSUFFICIENT_BUFFER = 0x80100008
    SCARD_E_UNKNOWN_READER = 0x80100009
    SCARD_E_NO_SMARTCARD = 0x8010000C
    SCARD_E_INVALID_VALUE = 0x80100011
    SCARD_E_READER_UNAVAILABLE = 0x80100017
    SCARD_E_CARD_UNSUPPORTED = 0x8010001C
    SCARD_E_NO_READERS_AVAILABLE = 0x8010002E
    SCARD_F_INTERNAL_ERROR = 0x80100001
    SCARD_E_CANCELLED = 0x80100002
    SCARD_E_INVALID_HANDLE = 0x80100003
    SCARD_E_INVALID_PARAMETER = 0x80100004
    SCARD_E_TIMEOUT = 0x8010000A
    SCARD_E_SHARING_VIOLATION = 0x8010000B
    SCARD_E_PROTO_MISMATCH = 0x8010000F
    SCARD_E_NOT_READY = 0x80100010
    SCARD_F_COMM_ERROR = 0x80100013
    SCARD_F_UNKNOWN_ERROR = 0x80100014
    SCARD_E_NOT_TRANSACTED = 0x80100016
    SCARD_E_READER_UNSUPPORTED = 0x8010001A
    SCARD_E_NO_SERVICE = 0x8010001D
    SCARD_E_SERVICE_STOPPED = 0x8010001E
    SCARD_E_UNEXPECTED = 0x8010001F
    SCARD_E_UNSUPPORTED_FEATURE = 0x80100022
    SCARD_E_COMM_DATA_LOST = 0x8010002F
    SCARD_E_SERVER_TOO_BUSY = 0x80100031
    SCARD_W_UNSUPPORTED_CARD = 0x80100065
    SCARD_W_UNRESPONSIVE_CARD = 0x80100066
    SCARD_W_UNPOWERED_CARD = 0x80100067
    SCARD_W_RESET_CARD = 0x80100068
    SCARD_W_REMOVED_CARD = 0x80100069


def unsigned(code: int) -> int:
    """The code as an unsigned 32-bit number (the library returns it as a signed one)."""
    return code & 0xFFFFFFFF


def status_of(code: int) -> Optional[Status]:
    """The Status member for a code, signed or unsigned; None for a code the enum lacks."""
    try:
        return Status(unsigned(code))
    except ValueError:
        return None


def name_of(code: int) -> str:
    """The constant's name, e.g. ``SCARD_E_NO_SMARTCARD``, as eKestrelCore names it."""
    return _core.status_name(code)


def explanation_of(code: int) -> str:
    """The plain explanation of a code, as eKestrelCore gives it."""
    return _core.status_text(code)


def describe(code: int) -> str:
    """``NAME (number): explanation``, as eKestrelCore writes it."""
    return _core.describe_status(code)


class EkestrelError(Exception):
    """A status other than success from the library (or from PC/SC while watching).

    ``code`` is the status as an unsigned 32-bit number, ``name`` its constant's name,
    ``explanation`` the plain words ``ekestrel-read`` prints for it, ``status`` the
    :class:`Status` member (None for a code the table lacks) and ``action`` what was being done.
    """

    def __init__(self, code: int, action: str = "") -> None:
        self.code = unsigned(code)
        self.status = status_of(code)
        self.name = name_of(code)
        self.explanation = explanation_of(code)
        self.action = action
        self._description = describe(code)
        super().__init__(str(self))

    @classmethod
    def from_json(cls, error: Dict[str, Any]) -> "EkestrelError":
        """The error of eKestrelCore's error object ``{"error": {...}}``."""
        member = error["error"]
        return cls(int(member["status"]), str(member["action"]))

    def __str__(self) -> str:
        return f"{self.action}: {self._description}" if self.action else self._description

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.code, self.action))

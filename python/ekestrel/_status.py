"""Status codes of the library and of PC/SC, with their names and plain explanations.

The explanations are the texts ``ekestrel-read`` prints; the package's tests check this table
against the program's own.
"""

from __future__ import annotations

import enum
from typing import Optional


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


_EXPLANATIONS = {
    Status.ERROR_SUCCESS: "the operation succeeded",
    Status.ERROR_BAD_FORMAT: "malformed data: a file on the card does not hold the data objects it should",
    Status.ERROR_INVALID_ACCESS: "no card has been read yet",
    Status.ERROR_INVALID_DATA: "malformed data: a registration file on the card holds content the library rejects",
    Status.ERROR_INVALID_PARAMETER: "the library was called with an invalid argument",
    Status.ERROR_SERVICE_ALREADY_RUNNING: "the library was already started",
    Status.ERROR_SERVICE_NOT_ACTIVE: "the library is not started",
    Status.E_POINTER: "the library was called with a null pointer",
    Status.SCARD_E_NO_MEMORY: "not enough memory",
    Status.SCARD_E_INSUFFICIENT_BUFFER: "a file on the card is larger than the space provided for it",
    Status.SCARD_E_UNKNOWN_READER: "no reader: no reader name begins with the name given, or no reader is selected",
    Status.SCARD_E_NO_SMARTCARD: "no card: the reader holds no card",
    Status.SCARD_E_INVALID_VALUE: "malformed data: the card answered a read with data that is not well formed",
    Status.SCARD_E_READER_UNAVAILABLE: "the reader is not available",
    Status.SCARD_E_CARD_UNSUPPORTED: "not a registration card: the card has no vehicle registration application, or it refused to hand out one of its files",
    Status.SCARD_E_NO_READERS_AVAILABLE: "no reader: no smart card reader is attached",
    Status.SCARD_F_INTERNAL_ERROR: "the smart card service failed internally",
    Status.SCARD_E_CANCELLED: "the operation was cancelled",
    Status.SCARD_E_INVALID_HANDLE: "the connection to the reader is no longer valid",
    Status.SCARD_E_INVALID_PARAMETER: "the smart card service rejected a parameter",
    Status.SCARD_E_TIMEOUT: "the operation timed out",
    Status.SCARD_E_SHARING_VIOLATION: "another program is using the card exclusively",
    Status.SCARD_E_PROTO_MISMATCH: "the card and the reader have no transmission protocol in common",
    Status.SCARD_E_NOT_READY: "the reader or the card is not ready",
    Status.SCARD_F_COMM_ERROR: "communication with the smart card service failed",
    Status.SCARD_F_UNKNOWN_ERROR: "the smart card service failed",
    Status.SCARD_E_NOT_TRANSACTED: "an exchange with the card failed; the card may have been removed",
    Status.SCARD_E_READER_UNSUPPORTED: "the reader's driver is not supported",
    Status.SCARD_E_NO_SERVICE: "the smart card service is not running",
    Status.SCARD_E_SERVICE_STOPPED: "the smart card service has stopped",
    Status.SCARD_E_UNEXPECTED: "the smart card service failed unexpectedly",
    Status.SCARD_E_UNSUPPORTED_FEATURE: "the reader does not support the operation",
    Status.SCARD_E_COMM_DATA_LOST: "data was lost in the exchange with the card",
    Status.SCARD_E_SERVER_TOO_BUSY: "the smart card service is too busy",
    Status.SCARD_W_UNSUPPORTED_CARD: "the reader cannot communicate with the card",
    Status.SCARD_W_UNRESPONSIVE_CARD: "the card does not respond; it may be inserted the wrong way",
    Status.SCARD_W_UNPOWERED_CARD: "the card is not powered",
    Status.SCARD_W_RESET_CARD: "the card was reset by another program",
    Status.SCARD_W_REMOVED_CARD: "card removed: the card was taken out while it was being read",
}

UNKNOWN_NAME = "unknown status"
UNKNOWN_EXPLANATION = "the library or PC/SC returned a code this program does not know"


def unsigned(code: int) -> int:
    """The code as an unsigned 32-bit number (the library returns it as a signed one)."""
    return code & 0xFFFFFFFF


def status_of(code: int) -> Optional[Status]:
    """The Status member for a code, signed or unsigned; None for a code the table lacks."""
    try:
        return Status(unsigned(code))
    except ValueError:
        return None


def name_of(code: int) -> str:
    """The constant's name, e.g. ``SCARD_E_NO_SMARTCARD``, or ``unknown status``."""
    status = status_of(code)
    return status.name if status is not None else UNKNOWN_NAME


def explanation_of(code: int) -> str:
    """The plain explanation of a code, as ``ekestrel-read`` prints it."""
    status = status_of(code)
    return _EXPLANATIONS[status] if status is not None else UNKNOWN_EXPLANATION


def describe(code: int) -> str:
    """``NAME (number): explanation``; Windows error codes in decimal, PC/SC results in hex."""
    value = unsigned(code)
    number = str(value) if value < 0x10000 else f"0x{value:08X}"
    return f"{name_of(value)} ({number}): {explanation_of(value)}"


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
        super().__init__(str(self))

    def __str__(self) -> str:
        description = describe(self.code)
        return f"{self.action}: {description}" if self.action else description

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.code, self.action))

# SPDX-License-Identifier: Apache-2.0
"""Reading each card as it arrives in a reader, as ``ekestrel-read --watch`` does, over the one
watch of eKestrelCore (``ekcWatchOpen`` / ``ekcWatchNext``): which state is a new card, and what
the smart card service going away means, is decided there, not here."""

from __future__ import annotations

import ctypes
import json
from types import TracebackType
from typing import Any, Callable, Dict, Iterator, Optional, Tuple, Type

from ._card import read_reader
from ._core import WATCH_CANCELLED, WATCH_ENDED, WATCH_EVENT, WATCH_TIMEOUT, _taken, core
from ._library import LOCK
from ._records import Card
from ._status import EkestrelError

#: How long one wait for an event lasts before Python looks at its signals again.
WAIT_STEP_MS = 500


class CardWatch(Iterator[Card]):
    """The cards as they arrive (see :func:`watch`); :meth:`cancel` ends it after the card being
    read, also from a signal handler."""

    def __init__(self, reader: Optional[str], count: Optional[int],
                 on_error: Optional[Callable[[EkestrelError], None]],
                 on_service: Optional[Callable[[str], None]]) -> None:
        self._handle = ctypes.c_void_p()
        self._core = core()
        with LOCK:  # opening starts the library and takes its reader list
            status = self._core.ekcWatchOpen(None if reader is None else reader.encode("utf-8"),
                                             ctypes.byref(self._handle))
        if status:
            raise EkestrelError(status, "opening the watch")
        self._early: Optional[Tuple[int, Optional[Dict[str, Any]]]] = None
        self._cards = self._run(count, on_error, on_service)

    def __iter__(self) -> "CardWatch":
        return self

    def __next__(self) -> Card:
        return next(self._cards)

    def __enter__(self) -> "CardWatch":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def cancel(self) -> None:
        """Ends the watch: a card being read is still yielded, then the iteration stops."""
        if self._handle.value:
            self._core.ekcWatchCancel(self._handle)

    def close(self) -> None:
        """Releases the watch and its PC/SC context."""
        if getattr(self, "_handle", None) is not None and self._handle.value:
            self._cards.close()
            self._core.ekcWatchClose(self._handle)
            self._handle = ctypes.c_void_p()

    def _next_event(self, timeout_ms: int) -> Tuple[int, Optional[Dict[str, Any]]]:
        text = ctypes.c_void_p()
        result = self._core.ekcWatchNext(self._handle, timeout_ms, ctypes.byref(text))
        if result not in (WATCH_EVENT, WATCH_CANCELLED, WATCH_TIMEOUT, WATCH_ENDED):
            raise EkestrelError(result, "waiting for a card")
        return result, json.loads(_taken(text.value)) if text.value else None

    def _events(self) -> Iterator[Dict[str, Any]]:
        """Every event up to the end, in waits short enough for Ctrl-C to be seen."""
        while True:
            if self._early is not None:
                result, event = self._early
                self._early = None
            else:
                result, event = self._next_event(WAIT_STEP_MS)
            if result == WATCH_ENDED:
                return
            if event is not None:
                yield event

    def _settle(self) -> None:
        """Right after a read: the watch takes the reader's state now as the card's, before the
        card is handed on (the caller may keep it a long time). What this look finds comes
        next."""
        result, event = self._next_event(0)
        if result != WATCH_TIMEOUT:
            self._early = (result, event)

    def _run(self, count: Optional[int], on_error: Optional[Callable[[EkestrelError], None]],
             on_service: Optional[Callable[[str], None]]) -> Iterator[Card]:
        delivered = 0
        for event in self._events():
            kind = event.get("event")
            if kind == "inserted":
                try:
                    card = read_reader(event["reader"])
                except EkestrelError as error:
                    if on_error is None:
                        raise
                    on_error(error)
                    continue
                self._settle()
                yield card
                delivered += 1
                if count is not None and delivered >= count:
                    return
            elif kind in ("service-gone", "service-back") and on_service is not None:
                on_service(event["message"])
            elif kind == "end" and event.get("reason") != "cancelled":
                raise EkestrelError(event.get("status", 0), event.get("action", ""))


def watch(reader: Optional[str] = None, *, count: Optional[int] = None,
          on_error: Optional[Callable[[EkestrelError], None]] = None,
          on_service: Optional[Callable[[str], None]] = None) -> CardWatch:
    """Yields each card as it arrives: in the reader whose name begins with ``reader``, or in
    any reader. A card already in a reader when the watch starts comes first; each card is
    yielded once, however long it stays; the watch then waits for the next one.

    When the smart card service goes away the watch waits for it to come back and goes on with
    the same readers (a card in a reader then is read); ``on_service`` receives the message of
    each of these turns. The watch ends after ``count`` cards when given, on
    :meth:`CardWatch.cancel`, on Ctrl-C (KeyboardInterrupt, seen within half a second), or with
    :class:`EkestrelError`: ``SCARD_E_READER_UNAVAILABLE`` for a reader that disappears (or is
    still missing 10 seconds after the service came back), ``SCARD_E_NO_SERVICE`` when the
    service is not running when the watch starts. A card that cannot be read goes to
    ``on_error`` and the watch goes on; without ``on_error`` its :class:`EkestrelError` is
    raised.
    """
    return CardWatch(reader, count, on_error, on_service)

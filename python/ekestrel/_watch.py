"""Reading each card as it arrives in a reader, as ``ekestrel-read --watch`` does."""

from __future__ import annotations

from typing import Callable, Iterator, List, Optional

from . import _pcsc
from ._card import _listed, read_reader, reader_for_prefix, selectable_readers, start
from ._library import LOCK
from ._records import Card
from ._status import EkestrelError, Status

#: How long one wait for a change lasts before the watch looks whether it should stop.
WAIT_STEP_MS = 500


def watched_readers(reader: Optional[str]) -> List[str]:
    """The reader the prefix selects, or every reader that can be selected by its name."""
    with LOCK:
        start()
        names = [name for _, name in _listed()]
    if reader is None:
        return selectable_readers(names)
    chosen = reader_for_prefix(names, reader)
    if chosen is None:
        raise EkestrelError(Status.SCARD_E_UNKNOWN_READER, f'selecting the reader "{reader}"')
    return [chosen]


def _state_now(context: _pcsc.Context, name: str, before: int) -> int:
    """The reader's state now; the one before when it cannot be had."""
    probe = context.states([name])
    result = context.wait(probe, 0)
    return int(probe[0].dwEventState) if result == 0 else before


def _reader_gone(name: str) -> EkestrelError:
    return EkestrelError(Status.SCARD_E_READER_UNAVAILABLE,
                         f'watching "{name}": the reader is no longer there')


def watch(reader: Optional[str] = None, *, count: Optional[int] = None,
          on_error: Optional[Callable[[EkestrelError], None]] = None) -> Iterator[Card]:
    """Yields each card as it arrives: in the reader whose name begins with ``reader``, or in
    any reader. A card already in a reader when the watch starts comes first; each card is
    yielded once, however long it stays; the watch then waits for the next one.

    Waiting is PC/SC's own change notification in steps of half a second, so Ctrl-C
    (KeyboardInterrupt) ends it within that time. It ends after ``count`` cards when given.
    A card that cannot be read goes to ``on_error`` and the watch goes on; without ``on_error``
    its :class:`EkestrelError` is raised. A reader that disappears raises
    :class:`EkestrelError` with ``SCARD_E_READER_UNAVAILABLE``.
    """
    names = watched_readers(reader)
    if not names:
        raise EkestrelError(Status.SCARD_E_NO_READERS_AVAILABLE, "looking for a reader to watch")
    delivered = 0
    with _pcsc.Context() as context:
        states = context.states(names)
        presences = [_pcsc.Presence() for _ in names]
        while count is None or delivered < count:
            result = context.wait(states, WAIT_STEP_MS)
            if result == _pcsc.E_TIMEOUT:
                continue
            for name, state in zip(names, states):
                if _pcsc.gone(state, result):
                    raise _reader_gone(name)
            if result != 0:
                raise EkestrelError(result, "waiting for a card")
            for position, (name, state) in enumerate(zip(names, states)):
                event = int(state.dwEventState)
                state.dwCurrentState = event & ~_pcsc.STATE_CHANGED
                if not presences[position].arrived(event):
                    continue
                try:
                    card: Optional[Card] = read_reader(name)
                except EkestrelError as error:
                    if on_error is None:
                        raise
                    on_error(error)
                    card = None
                after = _state_now(context, name, event)
                presences[position].handled(after)
                state.dwCurrentState = after & ~_pcsc.STATE_CHANGED
                if card is not None:
                    yield card
                    delivered += 1
                    if count is not None and delivered >= count:
                        return
                # The look after the read is the last news of a reader that went away
                # meanwhile: PC/SC marks it ignored, so no later wait reports it.
                if after & _pcsc.STATE_UNKNOWN:
                    raise _reader_gone(name)

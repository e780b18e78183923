# SPDX-License-Identifier: Apache-2.0
"""``python -m ekestrel``: what ``ekestrel-read`` does, for users without the C tools."""

from __future__ import annotations

import argparse
import contextlib
import os
import signal
import stat
import sys
import threading
from typing import Any, Callable, Dict, Iterator, Optional, Sequence, TextIO

from . import _core
from ._card import read_json, read_registration, readers_json
from ._library import LibraryNotFoundError, library
from ._records import Registration
from ._status import EkestrelError
from ._verify import VerifyError, verified_json, verify_library
from ._version import __version__
from ._watch import watch

PROGRAM = "ekestrel"
#: The exit statuses of ekestrel-read: with --verify 0 is genuine, 3 not genuine (a signature
#: invalid, a chain untrusted, files that do not belong together), 4 unverified (a signature
#: absent or uncheckable, or no --trust).
EXIT_SUCCESS, EXIT_FAILURE, EXIT_USAGE, EXIT_NOT_GENUINE, EXIT_UNVERIFIED = 0, 1, 2, 3, 4


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m ekestrel",
        description="Reads the vehicle registration card in the first reader that holds a "
                    "card, or in the first reader whose name begins with PREFIX, and prints "
                    "its data.",
        epilog="Exit status: 0 the card was read (with --verify: genuine), 1 it could not be "
               "read, 2 the command line is wrong; with --verify: 3 not genuine, 4 unverified "
               "(a signature absent or of a kind that cannot be checked, or no --trust).")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}",
                        help="show the version")
    parser.add_argument("--reader", metavar="PREFIX", help="the reader whose name begins so")
    parser.add_argument("--json", action="store_true", help="print JSON instead of text")
    parser.add_argument("--list", action="store_true", help="list the readers")
    parser.add_argument("--raw", metavar="TYPE", type=int, choices=(1, 2, 3),
                        help="write the files of one triple as they come from the card: "
                             "1: D001, E001, C001  2: D011, E011, C011  3: D021, E021, C021")
    parser.add_argument("--out", metavar="DIR", help="folder for --raw (created if missing)")
    parser.add_argument("--watch", action="store_true",
                        help="read each card as it arrives, until Ctrl-C, SIGTERM or --count cards "
                             "(through restarts of the smart card service)")
    parser.add_argument("--count", metavar="N", type=int, help="with --watch: stop after N cards")
    parser.add_argument("--verify", action="store_true",
                        help="check the issuing authority's signature over each registration "
                             "file; the data shown are then those of the signed files only")
    parser.add_argument("--trust", metavar="PATH", action="append", default=[],
                        help="with --verify: root or intermediate certificates (a DER or PEM "
                             "file, or a folder of them) the signer's certificate must chain "
                             "to; may be repeated")
    parser.add_argument("--verify-library", metavar="PATH",
                        help="the eKestrelVerify library file (default: "
                             "$EKESTREL_VERIFY_LIBRARY, then the system's search, then beside "
                             "the eKestrel library)")
    parser.add_argument("--library", metavar="PATH",
                        help="the eKestrel library file (default: $EKESTREL_LIBRARY, then the "
                             "system's search)")
    return parser


def _usage_error(parser: argparse.ArgumentParser, options: argparse.Namespace) -> Optional[str]:
    if options.trust and not options.verify:
        return "--trust needs --verify"
    if options.verify_library and not options.verify:
        return "--verify-library needs --verify"
    if options.verify and (options.list or options.raw or options.watch):
        return "--verify applies only to reading the card's data"
    if options.list and (options.reader or options.raw or options.out or options.watch):
        return "--list cannot be combined with --reader, --raw, --out or --watch"
    if options.raw and not options.out:
        return "--raw needs --out DIR"
    if options.raw and (options.json or options.watch):
        return "--raw writes files; --json and --watch do not apply"
    if options.out and not options.raw:
        return "--out applies only to --raw"
    if options.count is not None and not options.watch:
        return "--count applies only to --watch"
    if options.count is not None and options.count < 1:
        return "--count needs a number of at least 1"
    return None


def _write_files(folder: str, registration: Registration) -> None:
    """Writes the triple into the folder (created if missing; its parent must exist), replacing
    only regular files."""
    if not os.path.isdir(folder):
        os.mkdir(folder)
    contents = (registration.d_file, registration.e_file, registration.c_file)
    paths = [os.path.join(folder, name + ".bin") for name in registration.file_names]
    for path in paths:
        if os.path.lexists(path) and not stat.S_ISREG(os.lstat(path).st_mode):
            raise OSError(f"{path} exists and is not a regular file; nothing written")
    for path, content in zip(paths, contents):
        with open(path, "wb") as file:
            file.write(content)


def _fail(err: TextIO, message: str) -> int:
    err.write(f"{PROGRAM}: {message}\n")
    return EXIT_FAILURE


def _watch(options: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    def report(error: EkestrelError) -> None:
        say(str(error))

    def say(message: str) -> None:
        err.write(f"{PROGRAM}: {message}\n")
        err.flush()

    first = True
    with watch(options.reader, count=options.count, on_error=report, on_service=say) as cards:
        # Ctrl-C and SIGTERM end the watch as ekestrel-read's do: a card being read is still
        # printed, then the status is 0.
        with _stopping_on_signals(cards.cancel):
            for card in cards:
                if options.json:
                    out.write(_core.render_json(dict(card.as_json), one_line=True))
                else:
                    out.write(("" if first else "\n") + _core.render_text(dict(card.as_json)))
                out.flush()
                first = False
    return EXIT_SUCCESS


@contextlib.contextmanager
def _stopping_on_signals(stop: Callable[[], None]) -> Iterator[None]:
    """SIGINT and SIGTERM call ``stop`` while inside (main thread only: elsewhere Python has no
    handlers); the previous handlers come back afterwards."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    handled = (signal.SIGINT, signal.SIGTERM)
    previous = {number: signal.signal(number, lambda *_: stop()) for number in handled}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def _print(out: TextIO, value: Dict[str, Any], as_json: bool) -> int:
    """What eKestrelCore read, as ekestrel-read prints it; returns the exit status."""
    out.write(_core.render_json(value) if as_json else _core.render_text(value))
    return _core.exit_status(value)


def run(arguments: Sequence[str], out: TextIO, err: TextIO) -> int:
    """The program with its arguments (without the program name); returns the exit status."""
    parser = _parser()
    options = parser.parse_args(list(arguments))
    problem = _usage_error(parser, options)
    if problem:
        parser.print_usage(err)
        err.write(f"{PROGRAM}: {problem}\n")
        return EXIT_USAGE
    try:
        library(options.library)
        if options.list:
            return _print(out, readers_json(), options.json)
        if options.watch:
            return _watch(options, out, err)
        if options.raw:
            registration = read_registration(options.raw, options.reader)
            _write_files(options.out, registration)
            out.write(_core.render_text({"reader": registration.reader}))
            for name, content in zip(registration.file_names,
                                     (registration.d_file, registration.e_file,
                                      registration.c_file)):
                out.write(f"  {name}.bin: {len(content)} bytes\n")
            return EXIT_SUCCESS
        if options.verify:
            verify_library(options.verify_library)
            return _print(out, verified_json(options.reader, options.trust), options.json)
        return _print(out, read_json(options.reader), options.json)
    except (EkestrelError, LibraryNotFoundError, OSError, VerifyError) as error:
        return _fail(err, str(error))
    except KeyboardInterrupt:
        return EXIT_SUCCESS
    return EXIT_SUCCESS


def main() -> None:
    """Entry point of ``python -m ekestrel``."""
    sys.exit(run(sys.argv[1:], sys.stdout, sys.stderr))

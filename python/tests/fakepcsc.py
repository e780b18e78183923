# SPDX-License-Identifier: Apache-2.0
"""The fake PC/SC through ctypes: readers, cards from image files, forced results.

It must be loaded before the eKestrel library, which then binds to it (both are
libpcsclite.so.1 by name).
"""

from __future__ import annotations

import ctypes
import json
import os
from pathlib import Path
from typing import Any, Dict, List

# fakepcsc::Function
TRANSMIT = 9


class FakePcsc:
    def __init__(self, folder: Path, scratch: Path) -> None:
        self._fake = ctypes.CDLL(str(folder / "libpcsclite.so.1"), mode=ctypes.RTLD_GLOBAL)
        self._images = ctypes.CDLL(str(folder / "libekfakepcscimages.so"))
        self._scratch = scratch
        self._written = 0
        self._fake.fakepcsc_problem.restype = ctypes.c_char_p
        self._fake.fakepcsc_failCall.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32,
                                                 ctypes.c_int32, ctypes.c_int32]
        self._fake.fakepcsc_reset()

    def add_reader(self, name: str) -> None:
        assert self._fake.fakepcsc_addReader(name.encode()) == 0, name

    def remove_reader(self, name: str) -> None:
        assert self._fake.fakepcsc_removeReader(name.encode()) == 0, name

    def insert(self, reader: str, image: Dict[str, Any]) -> None:
        """Puts a card of the image (as loaded JSON) into the reader."""
        self._written += 1
        path = self._scratch / f"card-{self._written}.json"
        path.write_text(json.dumps(image), encoding="utf-8")
        assert self._images.fakepcsc_insertImage(reader.encode(), str(path).encode()) == 0, \
            self.problems()

    def stop_service(self) -> None:
        """The resource manager goes away: no context can be had, those of before are lost."""
        self._fake.fakepcsc_setServiceRunning(0)

    def start_service(self) -> None:
        self._fake.fakepcsc_setServiceRunning(1)

    def remove(self, reader: str) -> None:
        assert self._fake.fakepcsc_removeCard(reader.encode()) == 0, reader

    def fail_call(self, function: int, later: int, result: int) -> None:
        """The call of the PC/SC function `later` calls from now (1: the next) returns the
        result instead."""
        due = self._fake.fakepcsc_callCount(function) + later
        self._fake.fakepcsc_failCall(function, due, result, 0, 0)

    def problems(self) -> List[str]:
        count = self._fake.fakepcsc_problemCount()
        return [self._fake.fakepcsc_problem(i).decode() for i in range(count)]

    def finish(self) -> List[str]:
        self._fake.fakepcsc_finish()
        found = self.problems()
        self._fake.fakepcsc_clearProblems()
        return found


def folder() -> Path:
    return Path(os.environ["EKESTREL_TEST_FAKEPCSC"])

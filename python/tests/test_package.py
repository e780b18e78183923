# SPDX-License-Identifier: Apache-2.0
"""What needs no PC/SC: the status names and texts of the core, the version, finding the
library, dates and the text forms."""

from __future__ import annotations

import datetime
import importlib.metadata
import json
import subprocess
import sys
from typing import Optional

import pytest

import ekestrel
import ekestrel._library as library_module
from ekestrel import _core
from conftest import build_folder


def test_every_status_is_named_and_explained_by_the_core() -> None:
    for status in ekestrel.Status:
        error = ekestrel.EkestrelError(int(status))
        assert error.name == status.name
        assert error.explanation and error.explanation != "unknown status"
        number = str(int(status)) if status < 0x10000 else f"0x{int(status):08X}"
        assert str(error) == f"{status.name} ({number}): {error.explanation}"


def test_codes_the_core_does_not_know_are_described_so() -> None:
    for code in (50, 0x80100070, 0xE0106A82):
        error = ekestrel.EkestrelError(code, "")
        assert error.status is None
        assert error.name == "unknown status"
        assert error.explanation == "the library or PC/SC returned a code this program does not know"
    # The library returns signed numbers; the package shows them unsigned.
    assert ekestrel.EkestrelError(-2146435060).status == ekestrel.Status.SCARD_E_NO_SMARTCARD


def test_version_is_the_products() -> None:
    cache = (build_folder() / "CMakeCache.txt").read_text()
    line = next(line for line in cache.splitlines() if line.startswith("CMAKE_PROJECT_VERSION:"))
    # 1.0.3.0 in the project() line: 1.0.3 for everything but the Windows version resources.
    assert ekestrel.__version__ == ".".join(line.split("=", 1)[1].split(".")[:3])
    assert importlib.metadata.version("ekestrel") == ekestrel.__version__
    answer = subprocess.run([sys.executable, "-m", "ekestrel", "--version"], check=True,
                            capture_output=True, text=True).stdout
    assert answer == f"ekestrel {ekestrel.__version__}\n"


@pytest.mark.parametrize("path, environment, expected", [
    ("/nowhere/libeKestrelAPI.so.1", "/also/unused.so", "the path given, '/nowhere/libeKestrelAPI.so.1'"),
    (None, "/nowhere/from-env.so", "EKESTREL_LIBRARY='/nowhere/from-env.so'"),
    (None, None, "the system's search for libeKestrel-missing.so.1"),
])
def test_a_library_that_cannot_be_found_names_what_was_tried(
        monkeypatch: pytest.MonkeyPatch, path: Optional[str], environment: Optional[str],
        expected: str) -> None:
    monkeypatch.setattr(library_module, "USUAL_NAMES", ("libeKestrel-missing.so.1",))
    if environment is None:
        monkeypatch.delenv("EKESTREL_LIBRARY", raising=False)
    else:
        monkeypatch.setenv("EKESTREL_LIBRARY", environment)
    with pytest.raises(ekestrel.LibraryNotFoundError) as raised:
        library_module.find_library(path)
    message = str(raised.value)
    assert message.startswith("cannot load the eKestrel library; tried: " + expected)
    assert "No such file" in message or "cannot open" in message
    if environment is None:
        assert message.endswith("; EKESTREL_LIBRARY (not set)")
    else:
        assert message.count("tried:") == 1 and "unused" not in message


@pytest.mark.parametrize("variable_set", [False, True])
def test_a_wheels_copy_in_the_package_comes_before_the_search_but_not_before_the_variable(
        monkeypatch: pytest.MonkeyPatch, tmp_path, variable_set: bool) -> None:
    built = build_folder() / "lib" / "libeKestrelAPI.so.1"
    bundled = tmp_path / "libeKestrelAPI.so.1"
    bundled.write_bytes(built.read_bytes())
    monkeypatch.setattr(library_module, "PACKAGE_FOLDER", str(tmp_path))
    monkeypatch.setattr(library_module, "USUAL_NAMES", ("libeKestrelAPI.so.1",))
    if variable_set:
        monkeypatch.setenv("EKESTREL_LIBRARY", str(built))
    else:
        monkeypatch.delenv("EKESTREL_LIBRARY", raising=False)
    _, loaded = library_module.find_library()
    assert loaded == (str(built) if variable_set else str(bundled))


@pytest.mark.parametrize("text, expected", [
    (b"31.01.2009", datetime.date(2009, 1, 31)),
    (b"29.02.2024", datetime.date(2024, 2, 29)),
    (b"31-01-49", datetime.date(2049, 1, 31)),
    (b"31-01-50", datetime.date(1950, 1, 31)),
    (b"00.00.0000", None),  # absent
    (b"31.02.2012", None),  # the library checks no calendar
    (b"01.01.0000", None),  # year 0
    (b"", None),
    (b"2009-01-31", None),
])
def test_dates(text: bytes, expected: Optional[datetime.date]) -> None:
    assert ekestrel.date_of(text) == expected


@pytest.mark.parametrize("value, raw, display", [
    ("EK-KM 4711", b"EK-KM 4711", "EK-KM 4711"),
    ("Jägerstraße", "Jägerstraße".encode(), "Jägerstraße"),
    ("EK\n1", b"EK\n1", "EK\\u000A1"),
    ('"Q\\\x00\x1b\x7f', b'"Q\\\x00\x1b\x7f', '"Q\\\\\\u0000\\u001B\\u007F'),
    ("\u0085", "\u0085".encode(), "\\u0085"),
    ({"hex": "C3FF"}, b"\xc3\xff", "[hex C3FF]"),
    ({"hex": "EDA080"}, b"\xed\xa0\x80", "[hex EDA080]"),  # a surrogate is no UTF-8
])
def test_texts_of_the_cards_json(value: object, raw: bytes, display: str) -> None:
    card = ekestrel.Card.from_json({"reader": "R", "document": {}, "vehicle": {"make": value},
                                    "personal": {}})
    text = card.vehicle.make
    assert text == raw and text.is_utf8 == (not display.startswith("[hex"))
    assert str(text) == (raw.decode() if text.is_utf8 else display)
    # The text form is the core's, as ekestrel-read prints it.
    assert _core.render_text(dict(card.as_json)) == f"Reader: R\n\nVehicle\n  D.1    Make: {display}\n"


def test_the_installed_package_is_under_test() -> None:
    source = build_folder().parents[1] / "python" / "ekestrel"
    assert source.resolve() not in __import__("pathlib").Path(ekestrel.__file__).resolve().parents

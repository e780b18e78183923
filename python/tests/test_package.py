"""What needs no PC/SC: the status table against ekestrel-read's own, the version, finding the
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
from ekestrel._text import display_text, json_value
from conftest import build_folder


def status_table(*codes: str) -> list:
    program = build_folder() / "bin" / "ekestrel_status_table"
    lines = subprocess.run([str(program), *codes], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    return [json.loads(line) for line in lines]


def test_status_table_is_ekestrel_reads_own() -> None:
    table = status_table()
    assert [row["code"] for row in table] == [int(status) for status in ekestrel.Status]
    for row in table:
        status = ekestrel.Status(row["code"])
        assert status.name == row["name"]
        error = ekestrel.EkestrelError(row["code"])
        assert (error.name, error.explanation, str(error)) == (
            row["name"], row["explanation"], row["description"])


def test_codes_the_table_lacks_are_described_as_ekestrel_read_does() -> None:
    for row in status_table("50", "0x80100070", "0xE0106A82"):
        error = ekestrel.EkestrelError(row["code"], "")
        assert error.status is None
        assert (error.name, error.explanation, str(error)) == (
            row["name"], row["explanation"], row["description"])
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


@pytest.mark.parametrize("raw, display, as_json", [
    (b"EK-KM 4711", "EK-KM 4711", '"EK-KM 4711"'),
    ("Jägerstraße".encode(), "Jägerstraße", '"Jägerstraße"'),
    (b"EK\n1", "EK\\u000A1", '"EK\\u000A1"'),
    (b'"Q\\\x00\x1b\x7f', '"Q\\\\\\u0000\\u001B\\u007F', '"\\"Q\\\\\\u0000\\u001B\\u007F"'),
    ("\u0085".encode(), "\\u0085", '"\\u0085"'),
    (b"\xc3\xff", "[hex C3FF]", '{"hex": "C3FF"}'),
    (b"\xed\xa0\x80", "[hex EDA080]", '{"hex": "EDA080"}'),  # a surrogate is no UTF-8
])
def test_text_forms_match_ekestrel_read(raw: bytes, display: str, as_json: str) -> None:
    assert display_text(raw) == display
    assert json_value(raw) == as_json
    text = ekestrel.CardText(raw)
    assert text == raw and text.is_utf8 == (not display.startswith("[hex"))
    assert str(text) == (raw.decode() if text.is_utf8 else display)


def test_the_installed_package_is_under_test() -> None:
    source = build_folder().parents[1] / "python" / "ekestrel"
    assert source.resolve() not in __import__("pathlib").Path(ekestrel.__file__).resolve().parents

# SPDX-License-Identifier: Apache-2.0
"""On the real stack, under ekestrel-stackrun: a private pcscd, a vpcd reader and
ekestrel-vcard serving the image EKESTREL_TEST_IMAGE names. The package, in this process and as
``python -m ekestrel``, against ekestrel-read on the same card."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

import ekestrel
from conftest import (build_folder, hex_bytes, image_fields, load_image, needed,
                      validate_card_json)

pytestmark = pytest.mark.stack


def reader() -> str:
    return needed("EKESTREL_TEST_READER")


def image() -> dict:
    return load_image(Path(needed("EKESTREL_TEST_IMAGE")))


def run(command: List[str]) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, timeout=60)


def python_program(*arguments: str) -> subprocess.CompletedProcess:
    return run([sys.executable, "-m", "ekestrel", *arguments])


def c_program(*arguments: str) -> subprocess.CompletedProcess:
    return run([str(build_folder() / "bin" / "ekestrel-read"), *arguments])


def test_full_read_gives_every_field_of_the_image() -> None:
    card = ekestrel.read()
    assert card.reader == reader()
    fields = image_fields(image())
    for record in (card.document, card.vehicle, card.personal):
        for info in record.fields():
            value = getattr(record, info.attribute)
            if info.key not in fields:
                assert value in (None, b""), info.key
            elif info.is_date:
                text = fields[info.key]
                assert value is not None and value.strftime("%Y%m%d") == text, info.key
            else:
                assert value == fields[info.key].encode("utf-8"), info.key


def test_raw_triple_of_the_first_type() -> None:
    files = image()["files"]
    if "E001" not in files:  # the minimal card holds the registration files only
        with pytest.raises(ekestrel.EkestrelError) as raised:
            ekestrel.read_registration(1, reader())
        assert raised.value.status == ekestrel.Status.SCARD_E_CARD_UNSUPPORTED
        return
    triple = ekestrel.read_registration(1, reader())
    assert triple.e_file == hex_bytes(files["E001"])
    assert triple.c_file == hex_bytes(files["C001"])[4:]


@pytest.mark.parametrize("arguments", [["--json"], [], ["--list"], ["--list", "--json"],
                                       ["--reader", "eKestrel", "--json"], ["--reader", "None"]])
def test_python_program_prints_what_ekestrel_read_prints(arguments: List[str]) -> None:
    ours, theirs = python_program(*arguments), c_program(*arguments)
    assert ours.returncode == theirs.returncode, ours.stderr
    if "--json" in arguments and theirs.returncode == 0:
        assert json.loads(ours.stdout) == json.loads(theirs.stdout)
        validate_card_json(json.loads(ours.stdout))
    else:
        assert ours.stdout == theirs.stdout
    assert ours.stderr.replace(b"ekestrel:", b"ekestrel-read:") == theirs.stderr


def test_python_program_writes_the_raw_files_as_ekestrel_read(tmp_path: Path) -> None:
    ours = python_program("--raw", "2", "--out", str(tmp_path / "python"))
    theirs = c_program("--raw", "2", "--out", str(tmp_path / "c"))
    assert ours.returncode == theirs.returncode, ours.stderr
    assert ours.stdout == theirs.stdout.replace(str(tmp_path / "c").encode(),
                                                str(tmp_path / "python").encode())
    assert ours.stderr.replace(b"ekestrel:", b"ekestrel-read:") == theirs.stderr
    if theirs.returncode != 0:
        return
    names = sorted(path.name for path in (tmp_path / "c").iterdir())
    assert names == ["C011.bin", "D011.bin", "E011.bin"]
    for name in names:
        assert (tmp_path / "python" / name).read_bytes() == (tmp_path / "c" / name).read_bytes()


def test_a_library_path_that_does_not_work_is_named() -> None:
    result = python_program("--library", "/nowhere/libeKestrelAPI.so.1")
    assert result.returncode == 1
    assert b"tried: the path given, '/nowhere/libeKestrelAPI.so.1'" in result.stderr

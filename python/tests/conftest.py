# SPDX-License-Identifier: Apache-2.0
"""What the tests run over, from the environment scripts/test sets:

- ``EKESTREL_LIBRARY``: the library under test (build/linux/lib/libeKestrelAPI.so.1);
- ``EKESTREL_TEST_BUILD``: the build folder, for ekestrel-read and the status table program;
- ``EKESTREL_TEST_FAKEPCSC``: the fake PC/SC's folder, for the tests marked ``fake``;
- ``EKESTREL_TEST_READER`` and ``EKESTREL_TEST_IMAGE``: the real stack's reader and the image
  its card serves, for the tests marked ``stack`` (run under ekestrel-stackrun).

The library is loaded once per process, so the fake and the real stack run in separate pytest
runs; a test whose environment is missing is skipped, and under CI=true that is a failure.
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Dict

import pytest

SAMPLES = Path(__file__).resolve().parents[2] / "samples"
CARD_SCHEMA = Path(__file__).resolve().parents[2] / "docs" / "card.schema.json"


def validate_card_json(value: Any) -> None:
    """Fails unless the value matches the card's JSON schema (docs/card.schema.json)."""
    import jsonschema

    with open(CARD_SCHEMA, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator(schema).validate(value)


def needed(variable: str) -> str:
    value = os.environ.get(variable)
    if not value:
        message = f"{variable} is not set"
        if os.environ.get("CI") == "true":
            pytest.fail(f"CI=true, and {message}")
        pytest.skip(message)
    return value


def build_folder() -> Path:
    return Path(needed("EKESTREL_TEST_BUILD"))


def image_fields(image: Dict[str, Any]) -> Dict[str, Any]:
    """Every field of the image's four registration files, by name."""
    fields: Dict[str, Any] = {}
    for file_id in ("D001", "D011", "D021", "D031"):
        fields.update(image["files"][file_id].get("fields", {}))
    return fields


def load_image(path: os.PathLike) -> Dict[str, Any]:
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def hex_bytes(entry: Any) -> bytes:
    """The bytes of an image file entry given as hex (text, list of texts, or {"hex": ...})."""
    if isinstance(entry, dict):
        entry = entry["hex"]
    if isinstance(entry, list):
        entry = "".join(entry)
    return bytes.fromhex(entry)

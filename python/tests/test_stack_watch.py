# SPDX-License-Identifier: Apache-2.0
"""``python -m ekestrel --watch`` on the real stack, under ekestrel-stackrun serving the images
EKESTREL_TEST_SEQUENCE names (separated by the path separator) one after another, each taken
out once it has been read."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

from conftest import image_fields, load_image, needed

pytestmark = pytest.mark.stack_watch


def test_watch_prints_one_line_per_card_in_order() -> None:
    images = needed("EKESTREL_TEST_SEQUENCE").split(os.pathsep)
    expected = [image_fields(load_image(path))["registrationNumber"] for path in images]
    watch = subprocess.Popen(
        [sys.executable, "-m", "ekestrel", "--watch", "--json", "--count", str(len(images))],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert watch.stdout is not None
    first = watch.stdout.readline()
    assert watch.poll() is None, "the first line came before the watch ended"
    rest, errors = watch.communicate(timeout=60)
    lines = [first] + rest.splitlines()
    assert watch.returncode == 0, errors
    numbers = [json.loads(line)["vehicle"]["registrationNumber"] for line in lines]
    assert numbers == expected
    assert errors == ""

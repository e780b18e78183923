#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a binding's reading example beside ekestrel-read on the same card and compares them: every
"structure.field: value" line the example prints must be what ekestrel-read --json reports, the
raw lengths must be the sizes of the files ekestrel-read --raw 1 writes, and the layout line must
give the sizes the header fixes. Runs under ekestrel-stackrun, which names the reader.

    ekestrel-stackrun --card IMAGE -- check_example.py EKESTREL_READ -- COMMAND [ARGUMENT]...
"""
import json
import os
import subprocess
import sys
import tempfile

LAYOUT = "DocumentData 268, VehicleData 1268, PersonalData 872, RawRegistration 9228"
REQUIRED = ("vehicle.registrationNumber", "vehicle.vehicleIdentificationNumber", "document.",
            "personal.", "raw.dFileLength")


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} exited with {result.returncode}")
    return result.stdout


def printed_items(output):
    items = {}
    for line in output.decode("utf-8").splitlines():
        name, separator, value = line.partition(": ")
        if not separator:
            raise SystemExit(f"the example printed a line without 'name: value': {line!r}")
        items[name] = value
    return items


def main(read_program, separator, *example):
    if separator != "--" or not example:
        raise SystemExit(__doc__)
    reader = os.environ["EKESTREL_TEST_READER"]
    card = json.loads(run([read_program, "--reader", reader, "--json"]))
    with tempfile.TemporaryDirectory() as folder:
        run([read_program, "--reader", reader, "--raw", "1", "--out", folder])
        raw = {f"raw.{kind}FileLength": str(os.path.getsize(os.path.join(folder, f"{kind.upper()}001.bin")))
               for kind in ("d", "e", "c")}
    output = run(list(example))
    sys.stdout.write(output.decode("utf-8"))
    items = printed_items(output)

    problems = []
    for prefix in REQUIRED:
        if not any(name.startswith(prefix) for name in items):
            problems.append(f"nothing printed for {prefix}")
    for name, value in items.items():
        structure, _, field = name.partition(".")
        if name == "layout":
            expected = LAYOUT
        elif name == "reader":
            expected = reader
        elif structure == "raw":
            expected = raw.get(name)
        else:
            expected = card.get(structure, {}).get(field)
        if value != expected:
            problems.append(f"{name}: the example printed {value!r}, ekestrel-read gives {expected!r}")
    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(items) - len(problems)} of {len(items)} printed items as ekestrel-read reads them")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

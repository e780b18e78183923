#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks JSON against the card's schema (docs/card.schema.json).

    validate-card-json.py SCHEMA FILE...

Each FILE holds one JSON value, or one per line (the watch's output). Prints what does not
match and exits 1; exits 0 when every value matches.
"""

import json
import sys

import jsonschema


def values(text):
    try:
        return [json.loads(text)]
    except json.JSONDecodeError:
        return [json.loads(line) for line in text.splitlines() if line.strip()]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as file:
        schema = json.load(file)
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as file:
            for value in values(file.read()):
                for error in validator.iter_errors(value):
                    failed = True
                    print(f"{path}: {error.json_path}: {error.message}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

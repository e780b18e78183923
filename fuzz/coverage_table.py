#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The coverage table of scripts/fuzz coverage, from llvm-cov's output.

    coverage_table.py ROOT SUMMARY.json SHOW.txt UNREACHABLE.txt

SUMMARY.json is `llvm-cov export -summary-only`, SHOW.txt `llvm-cov show -show-instantiations=false`
of the same files. Prints the per-file table of src/ and verify/src/: lines (each source line with
code once, as the show output counts them, also in templates) and branches (llvm-cov's summary);
then the lines of each folder counted without the code no input can reach (UNREACHABLE.txt).

An entry of UNREACHABLE.txt is `FILE | TEXT | REASON`: every line of FILE whose code contains
TEXT begins a block (see block()). Only listed lines that never ran are taken out; a listed line
that ran counts as reachable, so the list cannot hide code the corpora reach, and an entry whose
lines all ran is named as stale.
"""

import json
import re
import sys
from collections import defaultdict

FOLDERS = ("src/", "verify/src/")


def folder_of(path):
    return next((folder for folder in FOLDERS if path.startswith(folder)), None)


def relative(root, path):
    return path[len(root) + 1:] if path.startswith(root + "/") else path


def percent(covered, total):
    return f"{100.0 * covered / total:.1f} %" if total else "-"


def read_summary(root, path):
    files = {}
    with open(path, encoding="utf-8") as summary:
        for entry in json.load(summary)["data"][0]["files"]:
            name = relative(root, entry["filename"])
            if folder_of(name):
                files[name] = entry["summary"]
    return files


LINE = re.compile(r"^ *(\d+)\|\s*([0-9.kMGE]*)\|(.*)$")


def count_of(text):
    """llvm-cov writes large counts as 1.2k, 3.4M ...; only zero or not matters here."""
    return None if text == "" else (0 if text == "0" else 1)


def read_lines(root, path):
    """FILE -> list of (number, count or None, code)."""
    files = defaultdict(list)
    current = None
    with open(path, encoding="utf-8", errors="replace") as show:
        for raw in show:
            line = raw.rstrip("\n")
            if line.startswith("/") and line.endswith(":"):
                current = relative(root, line[:-1])
                continue
            match = LINE.match(line)
            if current and match:
                files[current].append((int(match.group(1)), count_of(match.group(2)), match.group(3)))
    return files


def read_unreachable(path):
    entries = []
    with open(path, encoding="utf-8") as listing:
        for number, raw in enumerate(listing, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = [part.strip() for part in line.split("|")]
            if len(parts) != 3 or not all(parts):
                sys.exit(f"{path}:{number}: expected FILE | TEXT | REASON")
            entries.append((parts[0], parts[1], parts[2], number))
    return entries


def with_closing_brace(lines, indices):
    """A lone `}` right after a statement closes the block the statement ends."""
    following = indices[-1] + 1
    if following < len(lines) and lines[following][2].strip() == "}":
        return indices + [following]
    return indices


def block(lines, start):
    """Indices of the block that begins at lines[start]: from there to where the braces it opens
    are matched (the leading `}` of `} catch ... {` left out; a declaration may run over several
    lines before its brace), or a statement ending in `;` with a lone `}` right after it."""
    depth, opened = 0, False
    for index in range(start, len(lines)):
        code = lines[index][2].split("//")[0].strip()
        if index == start and code.startswith("}"):
            code = code[1:]
        depth += code.count("{") - code.count("}")
        opened = opened or "{" in code
        if opened and depth <= 0:
            indices = list(range(start, index + 1))
            return with_closing_brace(lines, indices) if index == start else indices
        if not opened and code.endswith(";"):
            return with_closing_brace(lines, list(range(start, index + 1)))
    return list(range(start, len(lines)))


def listed_lines(lines_of, entries, path):
    """FILE -> set of line numbers listed as unreachable; exits on an entry that matches nothing."""
    listed = defaultdict(set)
    stale = []
    for file, text, _, number in entries:
        lines = lines_of.get(file, [])
        starts = [i for i, (_, _, code) in enumerate(lines) if text in code]
        if not starts:
            sys.exit(f"{path}:{number}: `{text}` is not in {file} (update the list)")
        indices = [i for start in starts for i in block(lines, start)]
        listed[file].update(lines[i][0] for i in indices)
        if all(lines[i][1] != 0 for i in indices):
            stale.append(f"{path}:{number}")
    return listed, stale


def main():
    root, summary_path, show_path, unreachable_path = sys.argv[1:5]
    summary = read_summary(root, summary_path)
    lines_of = read_lines(root, show_path)
    listed, stale = listed_lines(lines_of, read_unreachable(unreachable_path), unreachable_path)

    print("| File | Lines | Missed | Cover | Branches | Missed | Cover |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    totals = defaultdict(lambda: defaultdict(int))
    names = set(summary) | {name for name in lines_of if folder_of(name)}
    for name in sorted(names, key=lambda name: (FOLDERS.index(folder_of(name)), name)):
        counts = [count for _, count, _ in lines_of.get(name, []) if count is not None]
        lines, missed = len(counts), counts.count(0)
        branches = summary.get(name, {}).get("branches", {"count": 0, "covered": 0})
        missed_branches = branches["count"] - branches["covered"]
        print(f"| {name} | {lines} | {missed} | {percent(lines - missed, lines)} | "
              f"{branches['count']} | {missed_branches} | "
              f"{percent(branches['covered'], branches['count'])} |")
        total = totals[folder_of(name)]
        for key, value in (("lines", lines), ("missed", missed), ("branches", branches["count"]),
                           ("missedBranches", missed_branches)):
            total[key] += value
    for folder in FOLDERS:
        total = totals[folder]
        print(f"| **{folder}** | {total['lines']} | {total['missed']} | "
              f"{percent(total['lines'] - total['missed'], total['lines'])} | {total['branches']} | "
              f"{total['missedBranches']} | "
              f"{percent(total['branches'] - total['missedBranches'], total['branches'])} |")

    print()
    print("| Folder | Lines | No input reaches | Reachable | Missed | Reachable covered |")
    print("|---|---:|---:|---:|---:|---:|")
    for folder in FOLDERS:
        counted = unreachable = missed = 0
        for name, lines in lines_of.items():
            if folder_of(name) != folder:
                continue
            for number, count, _ in lines:
                if count is None:
                    continue
                counted += 1
                if number in listed[name] and count == 0:
                    unreachable += 1
                    continue
                if count == 0:
                    missed += 1
        reachable = counted - unreachable
        print(f"| {folder} | {counted} | {unreachable} | {reachable} | {missed} | "
              f"{percent(reachable - missed, reachable)} |")
    if stale:
        print()
        print("Entries whose every line ran (remove them): " + ", ".join(stale))


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the Windows DLL: its image format (pei-i386 for PE32, pei-x86-64 for PE32+), export
# directory name, exports with the ordinals of the .def file, the version resource (the
# project's version), and imports of system DLLs only.
set -euo pipefail
objdump=$1 format=$2 dll=$3 def=$4 version=$5
dump=$("$objdump" -p "$dll")
fail() { echo "FAIL: $*"; exit 1; }

grep -q "file format $format\$" <<<"$dump" || fail "not a $format image"
grep -q 'Name .*eKestrelAPI.dll' <<<"$dump" || fail "export directory is not named eKestrelAPI.dll"

# Exports: the name table lists "[index] name"; the ordinal is index + ordinal base.
base=$(sed -nE 's/.*Ordinal Base ([0-9]+).*/\1/p' <<<"$dump" | head -n 1)
expected=$(awk '/^ +[A-Za-z]/ {gsub("@","",$2); print $2, $1}' "$def" | sort)
actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
         sed -nE 's/^\s*\[\s*([0-9]+)\]\s+(\S+).*/\1 \2/p' |
         awk -v base="$base" '{print $1 + base, $2}' | sort)
[ "$expected" = "$actual" ] || { diff <(echo "$expected") <(echo "$actual"); fail "export table"; }

bash "$(dirname "$0")/check-imports.sh" "$objdump" "$dll" KERNEL32.dll msvcrt.dll WINSCARD.dll

# VERSIONINFO: the version texts, e.g. 1.0.3.0.
strings -el "$dll" | grep -qxF "$version" || fail "no version $version in the version resource"
echo "exports:"; echo "$actual"

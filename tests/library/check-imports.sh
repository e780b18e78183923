#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that a Windows DLL imports only the DLLs named after it (compared without case, as
# Windows does; mingw's import library spells WINSCARD.dll as WinSCard.dll), and prints them.
#   check-imports.sh OBJDUMP DLL ALLOWED...
set -euo pipefail
objdump=$1 dll=$2
shift 2
allowed=" ${*^^} "
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/ {print $3}' | sort -u)
[ -n "$imports" ] || { echo "FAIL: no imports found in $dll"; exit 1; }
for dllname in $imports; do
  [[ "$allowed" == *" ${dllname^^} "* ]] || { echo "FAIL: imports non-system DLL $dllname"; exit 1; }
done
echo "imports: $(echo $imports)"

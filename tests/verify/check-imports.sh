#!/usr/bin/env bash
# Checks that eKestrelVerify.dll imports system DLLs only: the kernel, the C runtime and the
# system's cryptography (CNG and crypt32), so that it runs wherever eKestrelAPI.dll runs.
set -euo pipefail
objdump=$1 dll=$2
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/ {print $3}' | sort -u)
[ -n "$imports" ] || { echo "FAIL: no imports found in $dll"; exit 1; }
for dllname in $imports; do
  case "${dllname^^}" in
    KERNEL32.DLL|MSVCRT.DLL|BCRYPT.DLL|CRYPT32.DLL) ;;
    *) echo "FAIL: imports non-system DLL $dllname"; exit 1 ;;
  esac
done
echo "imports: $(echo $imports)"

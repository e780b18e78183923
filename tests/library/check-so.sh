#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the Linux library: soname, and that it exports exactly the functions of the .def file.
set -euo pipefail
lib=$1 def=$2
expected=$(awk '/^ +[A-Za-z]/ {print $1}' "$def" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $def"; diff <(echo "$expected") <(echo "$actual"); exit 1
fi
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = "libeKestrelAPI.so.1" ] || { echo "soname is '$soname'"; exit 1; }
echo "exports: $(echo $actual)"

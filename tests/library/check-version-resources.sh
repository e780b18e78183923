#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that every given Windows binary carries a version resource whose FileVersion and
# ProductVersion texts are VERSION (e.g. 1.0.3.0).
#   check-version-resources.sh VERSION BINARY...
set -euo pipefail
version=$1
shift
for binary in "$@"; do
  texts=$(strings -el "$binary" | awk '/^(FileVersion|ProductVersion)$/ {name = $0; next}
                                       name {print name "=" $0; name = ""}' | sort -u)
  expected=$(printf 'FileVersion=%s\nProductVersion=%s' "$version" "$version")
  if [ "$texts" != "$expected" ]; then
    echo "FAIL: $(basename "$binary"): '${texts//$'\n'/, }' instead of $version"
    exit 1
  fi
  echo "$(basename "$binary"): $version"
done

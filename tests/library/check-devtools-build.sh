#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds the sources with the tests off, as a user who wants only the library and
# the developer tools does, and checks that ekestrel-vcard, ekestrel-cardimage and the card
# simulator are built and that every program built answers --help and --version.
#   check-devtools-build.sh SOURCE_DIR
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

log=$scratch/build.log
if ! { cmake -S "$source" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DEKESTREL_BUILD_TESTS=OFF && cmake --build "$scratch" -j 2; } >"$log" 2>&1; then
  tail -n 40 "$log"
  fail "the build with the tests off failed"
fi
[ -f "$scratch/lib/libek_cardsim.a" ] || fail "the card simulator was not built"
version=$(sed -nE 's/^project\(eKestrelAPI VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$source/CMakeLists.txt")
for program in ekestrel-vcard ekestrel-cardimage ekestrel-read; do
  [ -x "$scratch/bin/$program" ] || fail "$program was not built"
  "$scratch/bin/$program" --help | grep -qi "usage" || fail "$program --help shows no usage"
  answer=$("$scratch/bin/$program" --version)
  [ "$answer" = "$program $version" ] || fail "$program --version says '$answer'"
done
echo "tests off: ekestrel-vcard, ekestrel-cardimage, ekestrel-read and the card simulator built;" \
     "each answers --help and --version ($version)"

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix and builds hosts against it: the README's example and
# a host of eKestrelVerify through pkg-config, and all three libraries through
# find_package(eKestrelAPI 1.0.3 EXACT COMPONENTS Verify Core); another version asked for
# exactly must be refused.
set -euo pipefail
build=$1 source=$2
# A sanitizer build's libraries need hosts built with the same sanitizer.
host_flags=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
example="$source/examples/read_card.c"
consumer="$source/tests/library/consumer"
libdir=$(dirname "$(find "$scratch/prefix" -name eKestrelAPI.pc)")/..

export PKG_CONFIG_PATH="$libdir/pkgconfig"
for library in eKestrelAPI eKestrelVerify eKestrelCore; do
  [ "$(pkg-config --modversion "$library")" = 1.0.3 ] || fail "$library.pc does not say 1.0.3"
done
# shellcheck disable=SC2046
cc $host_flags -o "$scratch/with-pkg-config" "$example" $(pkg-config --cflags --libs eKestrelAPI)
# shellcheck disable=SC2046
cc $host_flags -o "$scratch/verify-with-pkg-config" "$consumer/verify_words.c" \
  $(pkg-config --cflags --libs eKestrelVerify)
echo "pkg-config: $(pkg-config --cflags --libs eKestrelVerify)"
words=$(LD_LIBRARY_PATH="$libdir" "$scratch/verify-with-pkg-config")
[ "$words" = "valid trusted" ] || fail "the eKestrelVerify host printed '$words'"

cmake -S "$consumer" -B "$scratch/consumer" -DCMAKE_C_FLAGS="$host_flags" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DEXAMPLE_SOURCE="$example" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
echo "find_package: built read_card, verify_words and core_free"
[ "$("$scratch/consumer/verify_words")" = "valid trusted" ] || fail "verify_words from find_package"
"$scratch/consumer/core_free" || fail "core_free from find_package"

if cmake -S "$consumer" -B "$scratch/wrong-version" -DEK_WANTED_VERSION=1.0.2 \
     -DCMAKE_PREFIX_PATH="$scratch/prefix" -DEXAMPLE_SOURCE="$example" >/dev/null 2>&1; then
  fail "find_package(eKestrelAPI 1.0.2 EXACT) was satisfied by 1.0.3"
fi

# The hosts link the installed libraries by their sonames.
for pair in with-pkg-config:libeKestrelAPI.so.1 verify-with-pkg-config:libeKestrelVerify.so.1 \
            consumer/read_card:libeKestrelAPI.so.1 consumer/verify_words:libeKestrelVerify.so.1 \
            consumer/core_free:libeKestrelCore.so.1; do
  program=$scratch/${pair%%:*} soname=${pair#*:}
  readelf -d "$program" | grep -q "NEEDED.*$soname" || fail "$program does not need $soname"
done

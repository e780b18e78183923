#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows side of check-install.sh: installs the build into a scratch prefix, builds the
# consumer project (find_package(eKestrelAPI 1.0.3 EXACT COMPONENTS Verify Core)) with the same
# mingw toolchain and runs its eKestrelVerify host under Wine beside the installed DLLs; a MinGW
# host also builds through pkg-config eKestrelVerify.
#   check-install-windows.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE C_COMPILER WINE
set -euo pipefail
build=$1 source=$2 toolchain=$3 cc=$4 wine=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix=$scratch/prefix consumer=$source/tests/library/consumer

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$source/examples/read_card.c" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
echo "find_package: built read_card.exe, verify_words.exe and core_free.exe"

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
"$cc" -o "$scratch/consumer/verify-with-pkg-config.exe" "$consumer/verify_words.c" \
  $(pkg-config --cflags --libs eKestrelVerify)
echo "pkg-config: $(pkg-config --cflags --libs eKestrelVerify)"

cp "$prefix"/bin/*.dll "$scratch/consumer/"
# eKestrelAPI and eKestrelCore import WinSCard: under Wine the tests' own fake stands in for it.
cp "$build/bin/winscard.dll" "$scratch/consumer/"
for host in verify_words verify-with-pkg-config; do
  words=$(cd "$scratch/consumer" && "$wine" "./$host.exe" | tr -d '\r')
  [ "$words" = "valid trusted" ] || fail "$host.exe printed '$words'"
done
(cd "$scratch/consumer" && "$wine" ./core_free.exe) || fail "core_free.exe failed"
echo "ran under Wine: verify_words.exe, verify-with-pkg-config.exe, core_free.exe"

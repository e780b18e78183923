#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the README's host example against it,
# once through pkg-config and once through find_package.
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
example="$source/examples/read_card.c"

# The library folder of the install rules (the multiarch one on Debian).
libdir=$(sed -nE 's/^CMAKE_INSTALL_LIBDIR:PATH=(.*)/\1/p' "$build/CMakeCache.txt")
export PKG_CONFIG_PATH="$scratch/prefix/${libdir:-lib}/pkgconfig"
# shellcheck disable=SC2046
cc -o "$scratch/with-pkg-config" "$example" $(pkg-config --cflags --libs eKestrelAPI)
echo "pkg-config: $(pkg-config --cflags --libs eKestrelAPI)"

cmake -S "$source/tests/library/consumer" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DEXAMPLE_SOURCE="$example" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
echo "find_package: built $(basename "$scratch/consumer/read_card")"

# Both link the installed library by its soname.
for program in "$scratch/with-pkg-config" "$scratch/consumer/read_card"; do
  readelf -d "$program" | grep -q 'NEEDED.*libeKestrelAPI.so.1' || { echo "$program does not need libeKestrelAPI.so.1"; exit 1; }
done

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the C host msvc-host/host.c as Visual Studio would link it (clang for the MSVC target,
# lld-link, /SAFESEH on 32-bit, no MSVC runtime) against one library's MSVC import library, runs
# it under Wine beside the DLL, and checks that the import libraries and the .def hold no path of
# the build.
#   check-msvc-host.sh CLANG LLD_LINK WINE TARGET LIBRARY KIND BIN_DIR LIB_DIR BUILD_DIR SOURCE_DIR
#                      INCLUDE_DIR...
# KIND is API, VERIFY or CORE; Wine runs with the environment CTest gives.
set -euo pipefail
clang=$1 lld_link=$2 wine=$3 target=$4 library=$5 kind=$6 bin_dir=$7 lib_dir=$8 build_dir=$9
source_dir=${10}
shift 10
fail() { echo "FAIL: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

includes=()
for dir in "$@"; do includes+=(-I "$dir"); done
"$clang" --target="$target" -ffreestanding -O1 -DHOST_"$kind" "${includes[@]}" \
  -c "$(dirname "$0")/msvc-host/host.c" -o "$scratch/host.obj"
seh=()
[[ "$target" == i686-* ]] && seh=(/safeseh)
host="$bin_dir/msvc-host-$library.exe"
"$lld_link" /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib "${seh[@]}" \
  "/out:$host" "$scratch/host.obj" "$lib_dir/$library.lib"
trap 'rm -rf "$scratch" "$host"' EXIT
echo "linked $(basename "$host") for $target ${seh[*]}"

# Run from the DLL's folder, so that the host finds the DLL as a Windows user's program does.
status=0
(cd "$bin_dir" && "$wine" "$host") || status=$?
[ "$status" -eq 0 ] || fail "the host failed at step $status"
echo "ran under Wine: every call answered as it must"

# Neither the build's nor the sources' folder, nor their mangled forms (GNU dlltool writes /a/b
# as _a_b).
for file in "$lib_dir/$library.lib" "$lib_dir/lib$library.dll.a" "$lib_dir/$library.def"; do
  for path in "$build_dir" "$source_dir"; do
    if grep -qaF -e "$path" -e "${path//\//_}" "$file"; then fail "$file holds the path $path"; fi
  done
done
echo "no build path in $library.lib, lib$library.dll.a, $library.def"

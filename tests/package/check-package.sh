#!/usr/bin/env bash
# Checks the packages of one preset that scripts/package put into out/: each is unpacked into an
# empty folder, its file list is compared with what it must hold, and a host is built from it
# alone and reads the full sample card.
#   Windows (win32, win64): the C example with MinGW against each import library, run under Wine
#     beside the package's DLL and the fake winscard.dll; the packaged DLL's exports, imports and
#     version; the packaged ekestrel-read.exe.
#   Linux: the .deb's contents (dpkg-deb -x) through pkg-config, the .tar.gz's through
#     find_package, both run over a private pcscd (ekestrel-stackrun of build/linux); the packaged
#     ekestrel-read of the .tar.gz, which finds its library through its own tree.
#   tests/package/check-package.sh PRESET
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
preset=$1
build="$source_dir/build/$preset"
# shellcheck source=/dev/null
. "$build/package-info.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
example="$source_dir/examples/read_card.c"
sample="$source_dir/samples/full.json"
expected="$source_dir/tests/package/read_card.expected"
passes=0 failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# unpack ARCHIVE FOLDER: into a fresh empty folder.
unpack() {
  mkdir "$2"
  case "$1" in
    *.deb) dpkg-deb -x "$1" "$2" ;;
    *) (cd "$2" && cmake -E tar xf "$1") ;;
  esac
}

# The files (and links) below a folder, one relative path a line, sorted.
files_below() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }

# expect_files FOLDER PATH...: the folder holds exactly these files and links.
expect_files() {
  local folder=$1
  shift
  local want
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  if [ "$want" = "$(files_below "$folder")" ]; then
    pass "$(basename "$folder"): the $# files it must hold, nothing else"
  else
    fail "$(basename "$folder") holds other files than it must:"
    diff <(echo "$want") <(files_below "$folder") | sed 's/^/    /' || true
  fi
}

# expect_output NAME COMMAND...: the command prints exactly the example's expected lines (Windows
# programs end them with CR LF).
expect_output() {
  local name=$1
  shift
  local output status=0
  output=$("$@" 2>"$scratch/stderr") || status=$?
  output=${output//$'\r'/}
  if [ $status -eq 0 ] && [ "$output" = "$(cat "$expected")" ]; then
    pass "$name read the sample card"
  else
    fail "$name (exit status $status) printed:"
    cat - "$scratch/stderr" <<<"$output" | sed 's/^/    /'
  fi
}

# expect_printed WHAT TEXT COMMAND...: the command succeeds and prints a line holding TEXT.
expect_printed() {
  local what=$1 text=$2
  shift 2
  local output
  if output=$("$@" 2>&1) && grep -qF "$text" <<<"$output"; then
    pass "$what"
  else
    fail "$what: it printed:"
    echo "$output" | sed 's/^/    /'
  fi
}

readonly vin_line='Vehicle identification number: ZZKAUR16E0K004711'
readonly genuine_line='Verdict: genuine'
readonly test_root_name=TEST-ONLY-fictional-root.pem

bindings=(csharp/EKestrelAPI.cs csharp/EKestrelVerify.cs csharp/ReadCard.cs
          csharp/ReadCard.exe.config pascal/eKestrelAPI.pas pascal/eKestrelVerify.pas
          pascal/read_card.pas)

# The CMake package and pkg-config files of the three libraries, the same on every system.
build_config=$(sed -nE 's/^CMAKE_BUILD_TYPE:[A-Z]*=(.*)/\1/p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
development_files=(lib/cmake/eKestrelAPI/eKestrelAPIConfig.cmake
                   lib/cmake/eKestrelAPI/eKestrelAPIConfigVersion.cmake)
for part in "" Verify Core; do
  development_files+=("lib/cmake/eKestrelAPI/eKestrelAPI${part}Targets.cmake"
                      "lib/cmake/eKestrelAPI/eKestrelAPI${part}Targets-$build_config.cmake")
done
for library in eKestrelAPI eKestrelVerify eKestrelCore; do
  development_files+=("lib/pkgconfig/$library.pc")
done

check_windows() {
  local archive="$source_dir/out/$EK_PACKAGE_FILE.zip"
  unpack "$archive" "$scratch/unpacked"
  local package="$scratch/unpacked/$EK_PACKAGE_FILE"
  local windows_files=(README.txt bin/ekestrel-read.exe "${development_files[@]}"
                       "${bindings[@]/#/bindings/}")
  for library in eKestrelAPI eKestrelVerify eKestrelCore; do
    windows_files+=("bin/$library.dll" "include/$library.h" "lib/$library.lib" "lib/$library.def"
                    "lib/lib$library.dll.a")
  done
  expect_files "$package" "${windows_files[@]}"
  if bash "$source_dir/tests/library/check-dll.sh" "$EK_OBJDUMP" "$EK_PE_FORMAT" "$package/bin/eKestrelAPI.dll" \
       "$source_dir/src/api/eKestrelAPI.def" "$EK_PROJECT_VERSION" >"$scratch/check-dll.log"; then
    pass "the packaged DLL's exports, imports and version"
  else
    fail "the packaged DLL: $(cat "$scratch/check-dll.log")"
  fi

  # Beside the host: the package's DLL, and the fake winscard.dll that serves the sample card
  # (Wine has no PC/SC of its own).
  local host="$scratch/host"
  mkdir "$host"
  cp "$package/bin/eKestrelAPI.dll" "$package/bin/eKestrelVerify.dll" "$package/bin/ekestrel-read.exe" \
    "$build/bin/winscard.dll" "$host/"
  local run=("$build/windows-run")
  for import_library in libeKestrelAPI.dll.a eKestrelAPI.lib; do
    local program="$host/read_card-${import_library%%.*}.exe"
    if ! "$EK_HOST_CC" -Wall -Werror -o "$program" "$example" -I "$package/include" "$package/lib/$import_library"; then
      fail "the C host does not build against $import_library"
      continue
    fi
    expect_output "the C host linked against $import_library" \
      env FAKEPCSC_CARD_IMAGE="$sample" "${run[@]}" "$program"
  done
  expect_printed "the packaged ekestrel-read.exe read the sample card" "$vin_line" \
    env FAKEPCSC_CARD_IMAGE="$sample" "${run[@]}" "$host/ekestrel-read.exe"
  cp "$source_dir/samples/$test_root_name" "$host/"
  expect_printed "the packaged ekestrel-read.exe found the signed sample genuine" "$genuine_line" \
    env FAKEPCSC_CARD_IMAGE="$sample" "${run[@]}" "$host/ekestrel-read.exe" --verify \
    --trust "$host/$test_root_name"
}

check_linux() {
  local stackrun="$build/bin/ekestrel-stackrun"
  local linux_files=(
    bin/ekestrel-read bin/ekestrel-vcard include/eKestrelAPI.h include/eKestrelCore.h
    include/eKestrelVerify.h
    lib/libeKestrelCore.so lib/libeKestrelCore.so.1 "lib/libeKestrelCore.so.$EK_PACKAGE_VERSION"
    lib/libeKestrelAPI.so lib/libeKestrelAPI.so.1 "lib/libeKestrelAPI.so.$EK_PACKAGE_VERSION"
    lib/libeKestrelVerify.so lib/libeKestrelVerify.so.1 "lib/libeKestrelVerify.so.$EK_PACKAGE_VERSION"
    "${development_files[@]}"
    share/eKestrelAPI/samples/TEST-ONLY-fictional-root.pem share/eKestrelAPI/samples/full.json
    share/eKestrelAPI/samples/minimal.json share/eKestrelAPI/samples/unsigned.json
    "${bindings[@]/#/share/eKestrelAPI/bindings/}")

  # The .deb: its fields, its files, a host through pkg-config from the unpacked contents.
  local deb="$source_dir/out/$EK_PACKAGE_FILE.deb"
  unpack "$deb" "$scratch/deb"
  expect_files "$scratch/deb/usr" "${linux_files[@]}"
  local version depends
  version=$(dpkg-deb -f "$deb" Version)
  depends=$(dpkg-deb -f "$deb" Depends)
  if [ "$version" = "$EK_PACKAGE_VERSION" ] && grep -q libpcsclite1 <<<"$depends"; then
    pass "the .deb: version $version, depends on $depends"
  else
    fail "the .deb: version '$version', depends on '$depends'"
  fi
  if [ "$(readlink "$scratch/deb/usr/lib/libeKestrelAPI.so")" = libeKestrelAPI.so.1 ] &&
     [ "$(readlink "$scratch/deb/usr/lib/libeKestrelAPI.so.1")" = "libeKestrelAPI.so.$EK_PACKAGE_VERSION" ]; then
    pass "the soname links"
  else
    fail "the soname links: $(ls -l "$scratch/deb/usr/lib")"
  fi
  local flags
  flags=$(PKG_CONFIG_PATH="$scratch/deb/usr/lib/pkgconfig" pkg-config --cflags --libs eKestrelAPI)
  # shellcheck disable=SC2086
  if cc -Wall -Werror -o "$scratch/with-pkg-config" "$example" $flags; then
    expect_output "the C host built through pkg-config" \
      env LD_LIBRARY_PATH="$scratch/deb/usr/lib" "$stackrun" \
        --card "$scratch/deb/usr/share/eKestrelAPI/samples/full.json" -- "$scratch/with-pkg-config"
  else
    fail "the C host does not build through pkg-config ($flags)"
  fi

  # The .tar.gz: the same files under its top folder, a host through find_package, and its own
  # ekestrel-read without any library path set.
  unpack "$source_dir/out/$EK_PACKAGE_FILE.tar.gz" "$scratch/tgz"
  local tree="$scratch/tgz/$EK_PACKAGE_FILE"
  expect_files "$tree" "${linux_files[@]}"
  if cmake -S "$source_dir/tests/library/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$tree" \
       -DEXAMPLE_SOURCE="$example" >/dev/null && cmake --build "$scratch/consumer" >/dev/null; then
    expect_output "the C host built through find_package" \
      "$stackrun" --card "$sample" -- "$scratch/consumer/read_card"
  else
    fail "the C host does not build through find_package"
  fi
  expect_printed "the packaged ekestrel-read read the sample card" "$vin_line" \
    "$stackrun" --card "$sample" -- "$tree/bin/ekestrel-read"
  expect_printed "the packaged ekestrel-read found the signed sample genuine" "$genuine_line" \
    "$stackrun" --card "$sample" -- "$tree/bin/ekestrel-read" --verify \
    --trust "$tree/share/eKestrelAPI/samples/$test_root_name"
}

case "$EK_PACKAGE_GENERATORS" in
  ZIP) check_windows ;;
  *DEB*) check_linux ;;
  *) echo "check-package: no check for the packages of $preset ($EK_PACKAGE_GENERATORS)"; exit 1 ;;
esac
echo "check-package $preset: $passes passed, $failures failed"
[ $failures -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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

# check_readme_lists_contents FOLDER: every entry of README.txt's "What is in this folder" is in
# the package, every file of the package is listed (itself or its folder), and the README has
# Windows line ends.
check_readme_lists_contents() {
  local folder=$1 readme="$1/README.txt"
  local entries missing="" unlisted="" file entry listed
  mapfile -t entries < <(tr -d '\r' <"$readme" |
    sed -n '/^What is in this folder$/,/^$/p' | sed -nE 's/^  ([^ ]+).*/\1/p' | tr '\\' /)
  for entry in "${entries[@]}"; do
    [ -e "$folder/$entry" ] || missing+=" $entry"
  done
  while read -r file; do
    listed=false
    for entry in "${entries[@]}"; do
      if [ "$file" = "$entry" ] || { [[ $entry == */ ]] && [[ $file == "$entry"* ]]; }; then
        listed=true
        break
      fi
    done
    $listed || unlisted+=" $file"
  done < <(files_below "$folder")
  local lines crlf
  lines=$(wc -l <"$readme")
  crlf=$(grep -c $'\r$' "$readme" || true)
  if [ -z "$missing$unlisted" ] && [ "$lines" -eq "$crlf" ] && [ "$lines" -gt 0 ]; then
    pass "README.txt (CRLF, $lines lines) lists exactly what the package holds"
  else
    fail "README.txt: listed but missing:${missing:- none}; held but not listed:${unlisted:- none}; $crlf of $lines lines end in CR LF"
  fi
}

check_windows() {
  local archive="$source_dir/out/$EK_PACKAGE_FILE.zip"
  unpack "$archive" "$scratch/unpacked"
  local package="$scratch/unpacked/$EK_PACKAGE_FILE"
  local windows_files=(README.txt LICENSE CHANGELOG.md bin/ekestrel-read.exe examples/read_card.c
    "${development_files[@]}" "${bindings[@]/#/bindings/}" samples/TEST-ONLY-fictional-root.pem
    samples/full.json samples/minimal.json samples/unsigned.json)
  local library
  for library in eKestrelAPI eKestrelVerify eKestrelCore; do
    windows_files+=("bin/$library.dll" "include/$library.h" "lib/$library.lib" "lib/$library.def"
                    "lib/lib$library.dll.a")
  done
  [ -e "$build/bin/ekestrel-bridge.exe" ] && windows_files+=(bin/ekestrel-bridge.exe)
  expect_files "$package" "${windows_files[@]}"
  check_readme_lists_contents "$package"
  # Debian offers no Windows Python to import it under Wine: its contents are checked.
  check_wheel_libraries "$([ "$preset" = win32 ] && echo win32 || echo win_amd64)" "$package/bin" || true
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
  # The README's MinGW line, run in the package folder on the packaged example.
  local readme_line
  readme_line=$(tr -d '\r' <"$package/README.txt" | sed -nE 's/^    gcc (examples\\read_card\.c .*)/\1/p' | tr '\\' /)
  # shellcheck disable=SC2086
  if [ -n "$readme_line" ] && (cd "$package" && "$EK_HOST_CC" $readme_line) &&
     mv "$package/read_card.exe" "$host/read_card-readme.exe"; then
    expect_output "the packaged example built by the README's MinGW line" \
      env FAKEPCSC_CARD_IMAGE="$sample" "${run[@]}" "$host/read_card-readme.exe"
  else
    fail "the README's MinGW line '$readme_line' does not build the packaged example"
  fi
  expect_printed "the packaged ekestrel-read.exe read the sample card" "$vin_line" \
    env FAKEPCSC_CARD_IMAGE="$sample" "${run[@]}" "$host/ekestrel-read.exe"
  cp "$source_dir/samples/$test_root_name" "$host/"
  expect_printed "the packaged ekestrel-read.exe found the signed sample genuine" "$genuine_line" \
    env FAKEPCSC_CARD_IMAGE="$sample" "${run[@]}" "$host/ekestrel-read.exe" --verify \
    --trust "$host/$test_root_name"
}

# The shared libraries this build ships, as their files and soname links are named in lib/.
shipped_libraries() {
  local library
  for library in libeKestrelAPI libeKestrelVerify libeKestrelCore; do
    [ -e "$build/lib/$library.so" ] || continue
    local soname real
    soname=$(readlink "$build/lib/$library.so")
    real=$(readlink "$build/lib/$soname")
    printf '%s\n' "$library.so" "$soname" "$real"
  done
}

# check_debian_control DEB: the fields and files Debian users and lintian look for.
check_debian_control() {
  local deb=$1 control="$scratch/control"
  dpkg-deb -e "$deb" "$control"
  local maintainer description
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  description=$(dpkg-deb -f "$deb" Description)
  if [[ $maintainer =~ \<[^@\>]+@[^@\>]+\> ]] && [ "$(wc -l <<<"$description")" -ge 4 ]; then
    pass "the .deb: maintainer $maintainer, a description of $(wc -l <<<"$description") lines"
  else
    fail "the .deb: maintainer '$maintainer', description '$description'"
  fi
  if [ ! -e "$control/postinst" ] && [ ! -e "$control/postrm" ] &&
     grep -qx 'activate-noawait ldconfig' "$control/triggers" 2>/dev/null; then
    pass "the .deb refreshes the loader's cache by the ldconfig trigger, with no maintainer script"
  else
    fail "the .deb: maintainer scripts or no ldconfig trigger: $(ls "$control")"
  fi
  local changelog
  changelog=$(zcat "$scratch/deb/usr/share/doc/ekestrelapi/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>&1)
  if [ "$changelog" = "$EK_PACKAGE_VERSION" ] &&
     grep -qx 'License: Apache-2.0' "$scratch/deb/usr/share/doc/ekestrelapi/copyright" &&
     grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
       "$scratch/deb/usr/share/doc/ekestrelapi/copyright"; then
    pass "the .deb: a Debian changelog of $changelog, a machine-readable copyright (Apache-2.0)"
  else
    fail "the .deb: changelog version '$changelog' or the copyright file"
  fi
  local program missing=""
  for program in "$scratch/deb/usr/bin/"*; do
    [ -s "$scratch/deb/usr/share/man/man1/$(basename "$program").1.gz" ] ||
      missing+=" $(basename "$program")"
  done
  if [ -z "$missing" ]; then
    pass "every program of the .deb has its manual page"
  else
    fail "programs without a manual page:$missing"
  fi
  # Errors and any warning not named in packaging/lintian-overrides fail.
  if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1; then
    pass "lintian: no error, no warning beyond packaging/lintian-overrides"
  else
    fail "lintian: $(grep -v 'root privileges' "$scratch/lintian.log")"
  fi
}

check_linux() {
  local stackrun="$build/bin/ekestrel-stackrun"
  local libdir=$EK_LIBDIR docdir=share/doc/ekestrelapi
  local libraries programs pages=()
  mapfile -t libraries < <(shipped_libraries)
  read -ra programs <<<"$EK_SHIPPED_PROGRAMS"
  local program
  for program in "${programs[@]}"; do pages+=("share/man/man1/$program.1.gz"); done
  local linux_files=(
    "${programs[@]/#/bin/}" include/eKestrelAPI.h include/eKestrelVerify.h
    "${libraries[@]/#/$libdir/}" "${development_files[@]/#lib\//$libdir/}"
    share/eKestrelAPI/samples/TEST-ONLY-fictional-root.pem share/eKestrelAPI/samples/full.json
    share/eKestrelAPI/samples/minimal.json share/eKestrelAPI/samples/unsigned.json
    "${bindings[@]/#/share/eKestrelAPI/bindings/}"
    "$docdir/copyright" "$docdir/changelog.gz" "$docdir/README.txt" "$docdir/LICENSE"
    "$docdir/CHANGELOG.md" "$docdir/examples/read_card.c" share/lintian/overrides/ekestrelapi
    "${pages[@]}")
  [ -e "$build/lib/libeKestrelCore.so" ] && linux_files+=(include/eKestrelCore.h)
  # The bridge comes with its systemd user unit.
  [[ " ${programs[*]} " == *" ekestrel-bridge "* ]] && linux_files+=(lib/systemd/user/ekestrel-bridge.service)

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
  check_debian_control "$deb"
  local lib="$scratch/deb/usr/$libdir"
  if [ "$(readlink "$lib/libeKestrelAPI.so")" = libeKestrelAPI.so.1 ] &&
     [ "$(readlink "$lib/libeKestrelAPI.so.1")" = "libeKestrelAPI.so.$EK_PACKAGE_VERSION" ]; then
    pass "the soname links in /usr/$libdir"
  else
    fail "the soname links: $(ls -l "$lib")"
  fi
  local flags
  flags=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs eKestrelAPI)
  # shellcheck disable=SC2086
  if cc -Wall -Werror -o "$scratch/with-pkg-config" "$example" $flags; then
    expect_output "the C host built through pkg-config" \
      env LD_LIBRARY_PATH="$lib" "$stackrun" \
        --card "$scratch/deb/usr/share/eKestrelAPI/samples/full.json" -- "$scratch/with-pkg-config"
  else
    fail "the C host does not build through pkg-config ($flags)"
  fi

  # The .tar.gz: the same files under its top folder with README.txt and LICENSE beside them, a
  # host through find_package, one through pkg-config run as its README says, and its own
  # ekestrel-read without any library path set.
  unpack "$source_dir/out/$EK_PACKAGE_FILE.tar.gz" "$scratch/tgz"
  local tree="$scratch/tgz/$EK_PACKAGE_FILE"
  expect_files "$tree" "${linux_files[@]}" README.txt LICENSE
  if cmake -S "$source_dir/tests/library/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$tree" \
       -DEXAMPLE_SOURCE="$example" >/dev/null && cmake --build "$scratch/consumer" >/dev/null; then
    expect_output "the C host built through find_package" \
      "$stackrun" --card "$sample" -- "$scratch/consumer/read_card"
  else
    fail "the C host does not build through find_package"
  fi
  check_tarball_readme "$tree"
  expect_printed "the packaged ekestrel-read read the sample card" "$vin_line" \
    "$stackrun" --card "$sample" -- "$tree/bin/ekestrel-read"
  expect_printed "the packaged ekestrel-read found the signed sample genuine" "$genuine_line" \
    "$stackrun" --card "$sample" -- "$tree/bin/ekestrel-read" --verify \
    --trust "$tree/share/eKestrelAPI/samples/$test_root_name"
  check_linux_wheel "$tree"
}

# check_tarball_readme TREE: a host linked through pkg-config does not find the library at run
# time until told, and the README's two ways of telling it both work.
check_tarball_readme() {
  local tree=$1 readme="$1/README.txt" lib="$1/$EK_LIBDIR" flags
  flags=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs eKestrelAPI)
  # shellcheck disable=SC2086
  cc -o "$scratch/tgz-plain" "$example" $flags
  # shellcheck disable=SC2086
  cc -o "$scratch/tgz-rpath" "$example" $flags -Wl,-rpath,"$lib"
  if ! "$scratch/tgz-plain" >/dev/null 2>&1 && grep -qF "LD_LIBRARY_PATH=\$HOME/ek/$EK_LIBDIR ./host" "$readme" &&
     grep -qF -- "-Wl,-rpath,\$HOME/ek/$EK_LIBDIR" "$readme"; then
    pass "the .tar.gz README says why a host does not find the library and both ways out"
  else
    fail "the .tar.gz README or the plain host: $(grep -n 'LD_LIBRARY_PATH\|rpath' "$readme")"
  fi
  expect_output "a host of the .tar.gz with LD_LIBRARY_PATH, as its README says" \
    env LD_LIBRARY_PATH="$lib" "$stackrun" --card "$sample" -- "$scratch/tgz-plain"
  expect_output "a host of the .tar.gz linked with -rpath, as its README says" \
    "$stackrun" --card "$sample" -- "$scratch/tgz-rpath"
}

# The one wheel of a platform in out/.
wheel_of() {
  local wheels=("$source_dir"/out/ekestrel-*-py3-none-"$1".whl)
  [ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] && echo "${wheels[0]}"
}

# check_wheel_libraries PLATFORM FOLDER: the wheel is tagged for the platform and its package
# folder holds exactly the libraries of the unpacked package FOLDER, byte for byte.
check_wheel_libraries() {
  local platform=$1 libraries=$2 wheel
  if ! wheel=$(wheel_of "$platform"); then
    fail "no single wheel ekestrel-*-py3-none-$platform.whl in out/: $(ls "$source_dir/out")"
    return 1
  fi
  unpack "$wheel" "$scratch/wheel-$platform"
  local inside="$scratch/wheel-$platform/ekestrel" tag differ=""
  tag=$(sed -n 's/^Tag: //p' "$scratch/wheel-$platform"/ekestrel-*.dist-info/WHEEL)
  local names library
  names=$(cd "$inside" && ls libeKestrel*.so.1 eKestrel*.dll 2>/dev/null | LC_ALL=C sort)
  for library in $names; do
    cmp -s "$inside/$library" "$libraries/$library" || differ+=" $library"
  done
  local expected
  expected=$(cd "$libraries" && ls libeKestrel*.so.1 eKestrel*.dll 2>/dev/null | LC_ALL=C sort)
  if [ "$tag" = "py3-none-$platform" ] && [ -n "$names" ] && [ "$names" = "$expected" ] && [ -z "$differ" ]; then
    pass "$(basename "$wheel"): tagged $tag, the package's libraries inside ($(echo $names))"
  else
    fail "$(basename "$wheel"): tag '$tag', libraries '$names' against '$expected', differing:${differ:- none}"
  fi
}

# check_linux_wheel TREE: the wheel installs into a fresh virtual environment and, with nothing
# set, loads its own libraries and reads the sample card on pcscd.
check_linux_wheel() {
  local tree=$1
  check_wheel_libraries linux_x86_64 "$tree/$EK_LIBDIR" || return 0
  local venv="$scratch/venv"
  /usr/bin/python3 -m venv "$venv"
  if ! "$venv/bin/python" -m pip install --quiet --no-index "$(wheel_of linux_x86_64)"; then
    fail "the wheel does not install into a fresh virtual environment"
    return 0
  fi
  local loaded
  loaded=$(cd "$scratch" && env -u EKESTREL_LIBRARY -u EKESTREL_VERIFY_LIBRARY "$venv/bin/python" -c \
    'import ekestrel._library as l, ekestrel._verify as v; l.library(); v.verify_library(); print(l.loaded_from())')
  if [[ $loaded == "$venv"/lib/python3*/site-packages/ekestrel/libeKestrelAPI.so.1 ]]; then
    pass "the installed wheel loads its own library"
  else
    fail "the installed wheel loaded '$loaded'"
  fi
  (cd "$scratch" && expect_printed "the wheel's ekestrel read the sample card" "$vin_line" \
    env -u EKESTREL_LIBRARY -u EKESTREL_VERIFY_LIBRARY "$stackrun" --card "$sample" -- "$venv/bin/ekestrel")
  (cd "$scratch" && expect_printed "the wheel's ekestrel found the signed sample genuine" "$genuine_line" \
    env -u EKESTREL_LIBRARY -u EKESTREL_VERIFY_LIBRARY "$stackrun" --card "$sample" -- \
      "$venv/bin/ekestrel" --verify --trust "$tree/share/eKestrelAPI/samples/$test_root_name")
}

case "$EK_PACKAGE_GENERATORS" in
  ZIP) check_windows ;;
  *DEB*) check_linux ;;
  *) echo "check-package: no check for the packages of $preset ($EK_PACKAGE_GENERATORS)"; exit 1 ;;
esac
echo "check-package $preset: $passes passed, $failures failed"
[ $failures -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ekestrel-read.exe under Wine, writing once to a pipe and once to a console, over the fake PC/SC
# holding the full sample (holder's address "Jägerstraße 12, ..."):
# - in a pipe the text is UTF-8 bytes, as the program made them;
# - on a console (Wine's, in a detached tmux pane) the same text shows as written, where UTF-8
#   bytes handed to the console would show as "JÃ¤gerstraÃ..." in its code page;
# - a path given with ä, ß and backslashes is taken and shown as given, on standard error both
#   in a pipe and on the console; a trust anchor under such a path loads.
#   check-console.sh WINDOWS_RUN EKESTREL_READ_EXE CARD_IMAGE ROOT_CERTIFICATE
set -euo pipefail
windows_run=$1 program=$2 image=$3 root=$4

scratch=$(mktemp -d)
socket="ekestrel-console-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# contains FILE TEXT WHAT: TEXT's bytes somewhere in FILE.
contains() {
  grep -qaF -- "$2" "$1" || fail "$3: no \"$2\" in: $(head -c 2000 "$1")"
}
lacks() {
  ! grep -qaF -- "$2" "$1" || fail "$3: \"$2\" found"
}

address="Holder: address: Jägerstraße 12, 99999 Musterstadt"
misread="JÃ"  # the first two UTF-8 bytes of "ä" read one by one as code page characters
anchors="$scratch/Jägerstraße"
mkdir -p "$anchors"
cp "$root" "$anchors/root.pem"
missing='Z:\Jägerstraße\nonexistent.pem'
export FAKEPCSC_CARD_IMAGE=$image

# To a pipe.
"$windows_run" "$program" | cat >"$scratch/pipe.out" || fail "the read in a pipe failed"
contains "$scratch/pipe.out" "$address" "stdout in a pipe"
printf 'J\xC3\xA4gerstra\xC3\x9Fe' >"$scratch/utf8"
contains "$scratch/pipe.out" "$(cat "$scratch/utf8")" "stdout in a pipe, as UTF-8 bytes"
if "$windows_run" "$program" --verify --trust "$missing" 2>&1 >/dev/null | cat >"$scratch/pipe.err"; then
  fail "a missing trust anchor did not fail"
fi
contains "$scratch/pipe.err" "trust anchors $missing: no such file or folder" "stderr in a pipe"
"$windows_run" "$program" --verify --trust "$anchors/root.pem" | cat >"$scratch/verify.out" ||
  fail "verifying with a trust anchor under a path with ä and ß failed"
contains "$scratch/verify.out" "Verdict: genuine" "a trust anchor under a path with ä and ß"

# To a console: a tmux pane gives Wine a terminal, and Wine gives the program its console there.
# Both runs write into one pane; its whole history is read back once both have ended.
quote() { printf '%q' "$1"; }
commands="$(quote "$windows_run") $(quote "$program"); echo \"read status \$?\";"
commands+=" $(quote "$windows_run") $(quote "$program") --verify --trust $(quote "$missing");"
commands+=" echo \"verify status \$?\"; tmux -L $socket wait-for -S ended; sleep 60"
tmux -L "$socket" new-session -d -x 200 -y 50 -e "FAKEPCSC_CARD_IMAGE=$image" "$commands"
timeout 300 tmux -L "$socket" wait-for ended || fail "the console runs did not end in 300 s"
tmux -L "$socket" capture-pane -p -J -S - >"$scratch/console.txt"
contains "$scratch/console.txt" "read status 0" "the read on a console"
contains "$scratch/console.txt" "$address" "stdout on a console"
lacks "$scratch/console.txt" "$misread" "stdout on a console"
contains "$scratch/console.txt" "trust anchors $missing: no such file or folder" "stderr on a console"
contains "$scratch/console.txt" "verify status 1" "the missing trust anchor on a console"

[ "$failures" -eq 0 ] || exit 1
echo "console and pipe: the text as written ($(grep -caF "$address" "$scratch/console.txt") line on the console, $(wc -c <"$scratch/pipe.out") bytes in the pipe)"

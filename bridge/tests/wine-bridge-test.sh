#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ekestrel-bridge.exe under Wine over the fake PC/SC serving a sample card: status and a read
# over HTTP, the read's JSON the same as ekestrel-read.exe --json prints.
#   wine-bridge-test.sh WINDOWS_RUN BIN_DIR SAMPLE WORK
set -uo pipefail
run=$1 bin=$2 sample=$3 work=$4
mkdir -p "$work"
rm -f "$work/port"
echo "{}" > "$work/none.json"
failures=0
check() {  # check WHAT COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

export FAKEPCSC_CARD_IMAGE=$sample
"$run" "$bin/ekestrel-bridge.exe" --port 0 --port-file "$work/port" --config "$work/none.json" \
  > "$work/bridge.log" 2>&1 &
bridge=$!
trap 'kill "$bridge" 2>/dev/null; wait "$bridge" 2>/dev/null' EXIT
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(tr -d '\r\n' < "$work/port" 2>/dev/null)
if [ -z "$port" ]; then
  echo "FAIL the bridge did not start:"; cat "$work/bridge.log"; exit 1
fi
base="http://127.0.0.1:$port"

status=$(curl -sS --max-time 20 "$base/v1/status")
check "status names the version and the reader with its card" \
  python3 -c 'import json,sys; s=json.loads(sys.argv[1]); sys.exit(not (s["version"] and s["readers"][0]["name"].startswith("eKestrel Test Reader") and s["cardPresent"]))' "$status"

curl -sS --max-time 30 -X POST -H "Content-Type: application/json" -d '{}' "$base/v1/read" > "$work/read.json"
"$run" "$bin/ekestrel-read.exe" --json | tr -d '\r' > "$work/expected.json"
check "the read answers exactly what ekestrel-read.exe --json prints" cmp -s "$work/read.json" "$work/expected.json"
check "the read holds the sample's VIN" grep -q '"vehicleIdentificationNumber": "ZZKAUR16E0K004711"' "$work/read.json"

refused=$(curl -sS --max-time 20 -o /dev/null -w '%{http_code}' -H "Origin: https://evil.example" "$base/v1/status")
check "a foreign origin is refused" [ "$refused" = 403 ]

echo "$failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ekestrel-bridge with no smart card service: it says once that it cannot watch for cards, keeps
# trying every 2 s instead of at once, and still answers.
#   no-service-test.sh BRIDGE WORKDIR
set -euo pipefail
bridge=${1:?usage: no-service-test.sh BRIDGE WORKDIR}
work=${2:?usage: no-service-test.sh BRIDGE WORKDIR}
rm -rf "$work" && mkdir -p "$work"

# A socket path where no service listens.
PCSCLITE_CSOCK_NAME="$work/no-service.sock" "$bridge" --port 0 --port-file "$work/port" \
  --allow-origin https://office.example 2> "$work/log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/log"; echo "FAIL: the bridge did not start" >&2; exit 1; }
sleep 3
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$(cat "$work/port")/v1/status")
kill $pid
wait $pid 2>/dev/null || true
trap - EXIT

fail() { cat "$work/log"; echo "FAIL: $*" >&2; exit 1; }
[ "$status" = 200 ] || fail "/v1/status answered $status"
told=$(grep -c "cannot watch for cards (trying again every 2 s)" "$work/log" || true)
[ "$told" = 1 ] || fail "the failure to watch was told $told times, not once"
grep -q "the smart card service is not running\|SCARD_E_NO_SERVICE" "$work/log" ||
  fail "the log does not say that the service is missing"
echo "ok: no service, told once, still answering"

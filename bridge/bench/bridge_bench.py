#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What ekestrel-bridge adds to a read, measured on pcscd (run under ekestrel-stackrun with the
sample in the reader and a second card following it; scripts/bench-bridge does that).

  bridge_bench.py BRIDGE READ CLIENT_DIR WORK [READS]

Prints: ekestrel-read --json per read (the whole program), the bridge's read seen over HTTP and
in a page through the JavaScript client, the card's arrival as the page sees it (inserted ->
read event), and the CPU time of the idle bridge against the idle ekestrel-read --watch.
"""

import json
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "browser"))
import browser_test as bt  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script type="module">
import { connect } from "/ekestrel-bridge.js";
const report = (result) => fetch("/result", { method: "POST", body: JSON.stringify(result) });
const bridge = connect({ port: BRIDGE_PORT });
let inserted = 0;
bridge.on("inserted", () => { inserted = performance.now(); });
bridge.on("read", () => report({ step: "event", ms: performance.now() - inserted }));
bridge.on("open", async () => {
  const times = [];
  for (let i = 0; i < READS; i++) {
    const start = performance.now();
    await bridge.read({});
    times.push(performance.now() - start);
  }
  report({ step: "reads", times });
});
</script></body></html>"""


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(command, seconds):
    """CPU milliseconds the program spends over the seconds, once started and waiting."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    before = cpu_seconds(process.pid)
    time.sleep(seconds)
    used = cpu_seconds(process.pid) - before
    bt.stop(process)
    return used * 1000.0


def http_read(port):
    with socket.create_connection(("127.0.0.1", port)) as connection:
        start = time.perf_counter()
        connection.sendall(("POST /v1/read HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: "
                            "application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"
                            % port).encode())
        while connection.recv(65536):
            pass
        return (time.perf_counter() - start) * 1000.0


def main():
    bridge, read_program, client_dir, work = sys.argv[1:5]
    reads = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    os.makedirs(work, exist_ok=True)

    program_ms = []
    for _ in range(reads):
        start = time.perf_counter()
        subprocess.run([read_program, "--json"], stdout=subprocess.DEVNULL, check=True)
        program_ms.append((time.perf_counter() - start) * 1000.0)

    page = bt.PageServer(client_dir)
    process, port, _ = bt.start_bridge(bridge, work, [page.origin])
    browser = None
    try:
        http_ms = [http_read(port) for _ in range(reads)]
        page.page = PAGE.replace("BRIDGE_PORT", str(port)).replace("READS", str(reads))
        result, browser = bt.run_page(work, page, 120, "reads")
        page_ms = result["times"] if result else []
        event = page.result("event", 30)  # the card leaves once idle; the next one arrives
    finally:
        if browser:
            browser.kill()
            browser.wait()
        bt.stop(process)

    watch_cpu = idle_cpu([read_program, "--watch"], 10)
    bridge_cpu = idle_cpu([bridge, "--port", "0", "--config", os.path.join(work, "bridge.json")],
                          10)

    median = statistics.median
    print("reads per figure: %d (median ms)" % reads)
    print("ekestrel-read --json, whole program:       %7.1f ms" % median(program_ms))
    print("bridge read over HTTP (POST /v1/read):     %7.1f ms" % median(http_ms))
    if page_ms:
        print("bridge read -> JSON in the page (client):  %7.1f ms  (%+.1f ms against ekestrel-read --json)"
              % (median(page_ms), median(page_ms) - median(program_ms)))
    if event:
        print("inserted event -> read event in the page:  %7.1f ms  (one card)" % event["ms"])
    print("idle CPU over 10 s: bridge %.0f ms, ekestrel-read --watch %.0f ms" % (bridge_cpu, watch_cpu))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""ekestrel-bridge in headless Chromium, on the real PC/SC stack (run under ekestrel-stackrun).

  browser_test.py pages   BRIDGE READ CLIENT_DIR WORK   pages of an allowed and a foreign origin
  browser_test.py print   READ WORK [PNG]          the print view as PDF, every element in it
  browser_test.py hostile READ WORK                card texts holding markup stay text

The reader is EKESTREL_TEST_READER. Exit status 0 passed, 1 failed, 77 skipped (no Chromium).
"""

import http.server
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def chromium_program():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(work, *arguments):
    """The Chromium command line: headless, quiet, a fresh profile; no sandbox only as root."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    command = [chromium_program(), "--headless", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + list(arguments)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_file(path, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if os.path.exists(path) and open(path).read().strip():
            return open(path).read().strip()
        time.sleep(0.05)
    return None


class PageServer:
    """Serves the test page and the client on one origin; the page posts its results back."""

    def __init__(self, client_dir):
        self.results = queue.Queue()
        self.page = ""  # set once the bridge's port is known
        server_self = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                files = {"/": ("text/html", server_self.page.encode()),
                         "/ekestrel-bridge.js": ("text/javascript",
                                                 open(os.path.join(client_dir, "ekestrel-bridge.js"), "rb").read())}
                path = self.path.split("?")[0]
                if path not in files:
                    self.send_error(404)
                    return
                kind, body = files[path]
                self.send_response(200)
                self.send_header("Content-Type", kind + "; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                server_self.results.put(json.loads(self.rfile.read(length)))
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def result(self, step, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                item = self.results.get(timeout=0.2)
            except queue.Empty:
                continue
            if item.get("step") == step:
                return item
        return None


# The allowed page: subscribes, reads with verify (again while another read runs), shows the
# registration number, the VIN and the verdict, then waits for the next card's events.
ALLOWED_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<p id="number"></p><p id="vin"></p><p id="verdict"></p>
<script type="module">
import { connect } from "/ekestrel-bridge.js";
const report = (result) => fetch("/result", { method: "POST", body: JSON.stringify(result) });
const bridge = connect({ port: BRIDGE_PORT });
const events = [];
bridge.on("*", (event) => {
  events.push(event.event);
  if (event.event === "read") {
    report({ step: "event", events, card: event.card,
             number: event.card.vehicle.registrationNumber });
  }
});
bridge.on("open", async () => {
  try {
    const status = await bridge.status();
    const card = await bridge.read({ verify: true });
    document.getElementById("number").textContent = card.vehicle.registrationNumber;
    document.getElementById("vin").textContent = card.vehicle.vehicleIdentificationNumber;
    document.getElementById("verdict").textContent = card.authenticity.verdict;
    report({ step: "read", status, card, dom: {
      number: document.getElementById("number").textContent,
      vin: document.getElementById("vin").textContent,
      verdict: document.getElementById("verdict").textContent } });
  } catch (error) {
    report({ step: "read", error: String(error), status: error.status });
  }
});
</script></body></html>"""

# The foreign page: every call must fail, the event stream must never open.
FOREIGN_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script type="module">
import { connect } from "/ekestrel-bridge.js";
const report = (result) => fetch("/result", { method: "POST", body: JSON.stringify(result) });
const bridge = connect({ port: BRIDGE_PORT, reconnectMs: 60000 });
const result = { step: "foreign", opened: false, outcomes: [] };
bridge.on("open", () => { result.opened = true; });
const closed = new Promise((resolve) => bridge.on("close", resolve));
for (const call of [() => bridge.status(), () => bridge.read({})]) {
  try { await call(); result.outcomes.push("answered"); }
  catch (error) { result.outcomes.push(error.status); }
}
await closed;
report(result);
</script></body></html>"""


def start_bridge(bridge, work, origins, extra=()):
    port_file = os.path.join(work, "bridge.port")
    if os.path.exists(port_file):
        os.remove(port_file)  # an earlier run's port
    config = os.path.join(work, "bridge.json")
    with open(config, "w") as out:
        json.dump({"allowedOrigins": origins}, out)
    log = open(os.path.join(work, "bridge.log"), "w")
    process = subprocess.Popen([bridge, "--port", "0", "--port-file", port_file,
                                "--config", config] + list(extra), stderr=log, stdout=log)
    port = wait_for_file(port_file)
    if port is None:
        process.terminate()
        raise SystemExit("the bridge did not start: " + open(log.name).read())
    return process, int(port), log.name


def raw_request(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
        connection.sendall(text.encode())
        answer = b""
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode(errors="replace")


def run_page(work, server, seconds, step):
    browser = subprocess.Popen(chromium(work, server.origin + "/"), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        return server.result(step, seconds), browser
    except BaseException:
        browser.kill()
        browser.wait()
        raise


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def schema_valid(card, work):
    path = os.path.join(work, "card-to-check.json")
    with open(path, "w") as out:
        json.dump(card, out)
    return subprocess.run([sys.executable, os.environ["EKESTREL_SCHEMA_VALIDATOR"],
                           os.environ["EKESTREL_CARD_SCHEMA"], path]).returncode == 0


def test_pages(bridge, read_program, client_dir, work):
    samples = os.environ["EKESTREL_SAMPLES"]
    trust = os.path.join(samples, "TEST-ONLY-fictional-root.pem")
    allowed = PageServer(client_dir)
    foreign = PageServer(client_dir)
    process, port, log_path = start_bridge(bridge, work, [allowed.origin], ["--trust", trust])
    browsers = []
    try:
        allowed.page = ALLOWED_PAGE.replace("BRIDGE_PORT", str(port))
        foreign.page = FOREIGN_PAGE.replace("BRIDGE_PORT", str(port))

        read, browser = run_page(work, allowed, 30, "read")
        browsers.append(browser)
        check(read is not None and "dom" in read, "the allowed page read the card: %s" % read)
        if read and "dom" in read:
            check(read["dom"]["number"] == "EK-KM 4711", "its page shows the registration number")
            check(read["dom"]["vin"] == "ZZKAUR16E0K004711", "its page shows the VIN")
            check(read["dom"]["verdict"] == "genuine", "its page shows the verdict genuine")
            check(read["status"]["readers"][0]["cardPresent"] is True, "status shows the card")
            expected = subprocess.run([read_program, "--json", "--verify", "--trust", trust],
                                      capture_output=True, text=True, timeout=60).stdout
            check(read["card"] == json.loads(expected),
                  "the page got the JSON ekestrel-read --json --verify prints")
            check(schema_valid(read["card"], work), "the card's JSON matches the schema")
        # The card leaves once idle; the next one's events reach the page.
        event = allowed.result("event", 30)
        check(event is not None and event["number"] == "EK-B 12",
              "the second card's read event arrived in the page: %s" % event)
        if event:
            check(schema_valid(event["card"], work), "the event's card matches the schema")
            check(event["events"][-2:] == ["inserted", "read"] and "removed" in event["events"],
                  "the events came in order: %s" % event["events"])

        result, browser = run_page(work, foreign, 30, "foreign")
        browsers.append(browser)
        check(result is not None, "the foreign page ran")
        if result:
            check(result["outcomes"] == ["BRIDGE_UNREACHABLE", "BRIDGE_UNREACHABLE"],
                  "the foreign page got nothing: %s" % result["outcomes"])
            check(result["opened"] is False, "the foreign page's event stream never opened")

        answer = raw_request(port, "GET /v1/status HTTP/1.1\r\nHost: rebound.example:%d\r\n"
                                   "Connection: close\r\n\r\n" % port)
        check(answer.startswith("HTTP/1.1 403") and "FORBIDDEN_HOST" in answer,
              "a foreign Host is refused: " + answer.splitlines()[0])
    finally:
        for browser in browsers:
            browser.kill()
            browser.wait()
        stop(process)
    log = open(log_path).read()
    check('refused the origin "%s"' % foreign.origin in log, "the bridge logged the refusal")
    check('refused a request for the host "rebound.example' in log, "the bridge logged the Host")
    for secret in ("EK-KM 4711", "ZZKAUR16E0K004711", "Falkenrath", "EK-B 12"):
        check(secret not in log, "the log holds no card data (%s)" % secret)


def card_values(card_json):
    """Every element's text as the print view shows it."""
    values = []
    for key, section in card_json.items():
        if key in ("reader", "authenticity") or not isinstance(section, dict):
            continue
        for value in section.values():
            values.append(value if isinstance(value, str) else "[hex %s]" % value["hex"])
    return values


def normalized(text):
    return re.sub(r"\s+", " ", text).strip()


def test_print(read_program, work, png):
    page = os.path.join(work, "certificate.html")
    trust = os.path.join(os.environ["EKESTREL_SAMPLES"], "TEST-ONLY-fictional-root.pem")
    answer = subprocess.run([read_program, "--json", "--verify", "--trust", trust, "--html", page],
                            capture_output=True, text=True, timeout=60)
    check(answer.returncode == 0, "ekestrel-read --html wrote the page: " + answer.stderr)
    card = json.loads(answer.stdout)
    pdf = os.path.join(work, "certificate.pdf")
    subprocess.run(chromium(work, "--no-pdf-header-footer", "--print-to-pdf=" + pdf,
                            "file://" + page), capture_output=True, timeout=60)
    check(os.path.exists(pdf), "Chromium printed the page to PDF")
    text = normalized(subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True,
                                     text=True).stdout)
    values = card_values(card)
    check(len(values) > 30, "the sample has its elements (%d)" % len(values))
    for value in values:
        check(normalized(value) in text, "the PDF holds %r" % value)
    for code in ("A", "E", "D.1", "C.1.1", "P.3"):
        check(re.search(r"(^| )%s " % re.escape(code), text) is not None, "the PDF shows code " + code)
    check("Genuine: every signature is valid" in text, "the PDF shows the verdict")
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    check(re.search(r"Page size:\s+59[45]\.\d+ x 841\.\d+ pts \(A4\)", info) is not None,
          "the pages are A4: " + " ".join(line for line in info.splitlines() if "size" in line))
    if png:
        subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf,
                        png[:-4]], check=True)
        check(os.path.exists(png), "the first page is kept as " + png)


def test_hostile(read_program, work):
    page = os.path.join(work, "hostile.html")
    answer = subprocess.run([read_program, "--json", "--html", page], capture_output=True,
                            text=True, timeout=60)
    check(answer.returncode == 0, "ekestrel-read --html wrote the page: " + answer.stderr)
    card = json.loads(answer.stdout)
    hostile = card["vehicle"]["make"]
    check("</script>" in hostile and "<script>" in hostile, "the card's make holds script tags")
    dom = subprocess.run(chromium(work, "--dump-dom", "file://" + page), capture_output=True,
                         text=True, timeout=60).stdout
    check("<body data-pwned" not in dom, "the card's script did not run")
    check("<title>Vehicle registration certificate</title>" in dom, "the card's handler did not run")
    check("<img" not in dom, "the card's markup made no element")
    check(dom.count("<script") == 2, "the page has only its own two script elements")
    escaped = hostile.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    check(escaped in dom, "the card's text shows as text")
    check("[hex " in dom, "bytes that are not UTF-8 show as [hex ...]")


def main():
    if chromium_program() is None:
        print("no chromium here")
        return 1 if os.environ.get("CI") == "true" else SKIPPED
    mode = sys.argv[1]
    if mode == "pages":
        test_pages(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif mode == "print":
        test_print(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif mode == "hostile":
        test_hostile(sys.argv[2], sys.argv[3])
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The bridge as a real browser sees it.

Starts the logger simulator and `ombrel-link serve` on loopback, serves a page
as https://www.ombrel.app from a local HTTPS server with a certificate made
here, and drives headless Chromium over its DevTools pipe. The site's page
reads /status, /sessions and one session file (byte for byte); a page from
another site, a host name that points at 127.0.0.1 and a request with a custom
header are refused. Nothing leaves loopback: the browser maps every name to
127.0.0.1 or to nothing.

Usage: bridge_in_browser.py --link OMBREL_LINK --sim MYCHRON_SIM [--tmp DIR] [--keep]
Exit status 0 when every check passed, 1 otherwise.
"""
import argparse
import base64
import ctypes
import fcntl
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devtools import DevTools, DevToolsError  # noqa: E402

CHROMIUM = "/usr/lib/chromium/chromium"
SITE_HOST = "www.ombrel.app"
EVIL_ORIGIN = "https://evil.example"
OVERALL_LIMIT_S = 50
CUSTOM_HEADER = "X-Ombrel-Test"
# The simulated logger waits this long before each piece, so a download takes long enough
# (about 75 pieces) for the page to give up on it half-way.
PIECE_DELAY_MS = 5

PAGE = b"""<!doctype html>
<meta charset="utf-8">
<title>bridge check</title>
<script>
// Each check runs one fetch and reports what the page could see of it.
async function hex(buffer) {
  const digest = await crypto.subtle.digest("SHA-256", buffer);
  return Array.from(new Uint8Array(digest), b => b.toString(16).padStart(2, "0")).join("");
}
async function probe(url, init) {
  try {
    const r = await fetch(url, Object.assign({cache: "no-store"}, init));
    const body = await r.arrayBuffer();
    const heads = {};
    for (const name of ["content-type", "content-length", "content-disposition", "x-mychron-session"]) {
      heads[name] = r.headers.get(name);
    }
    return {ok: true, status: r.status, headers: heads, size: body.byteLength, sha256: await hex(body),
            text: new TextDecoder().decode(body.slice(0, 4096))};
  } catch (e) {
    return {ok: false, error: String(e)};
  }
}
async function abandon(url, ms) {
  const stop = new AbortController();
  setTimeout(() => stop.abort(), ms);
  try {
    const r = await fetch(url, {cache: "no-store", signal: stop.signal});
    await r.arrayBuffer();
    return "arrived";
  } catch (e) {
    return e.name;
  }
}
</script>
<p>bridge check</p>
"""


class Failure(Exception):
    pass


def check(condition, what, detail=None):
    if not condition:
        raise Failure(what + ("" if detail is None else "\n     " + json.dumps(detail)[:3000]))
    print("ok   " + what, flush=True)


def note(text):
    print("     " + text, flush=True)


def die_with_parent():
    """Runs in the child before exec: its own process group, and killed when this script dies."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Processes:
    """Every process this test starts; all are ended, by their own ids, on every way out.
    Processes are only started from the main thread, before any other thread runs."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, out_path, err_path=None, env=None, pass_fds=()):
        out = open(out_path, "wb")
        err = open(err_path, "wb") if err_path else None
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err if err else subprocess.STDOUT, env=env, pass_fds=pass_fds,
                                preexec_fn=die_with_parent)
        out.close()
        if err:
            err.close()
        self.started.append((name, proc))
        return proc

    def stop_all(self):
        for _, proc in reversed(self.started):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 3
        for name, proc in reversed(self.started):
            try:
                proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            # The group may still hold children (the browser's helpers) after its leader ended.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                proc.wait(2)
            except subprocess.TimeoutExpired:
                pass
            gone = time.monotonic() + 3
            while time.monotonic() < gone:
                try:
                    os.killpg(proc.pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            else:
                print("warning: %s (process group %d) did not end" % (name, proc.pid), file=sys.stderr)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, what, timeout=10.0, proc=None, log=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            raise Failure("%s: the program ended with status %s\n%s" % (what, proc.returncode,
                                                                       read_text(log) if log else ""))
        time.sleep(0.05)
    raise Failure("%s: not within %.0f s" % (what, timeout))


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def make_certificate(folder):
    """A self-signed certificate for the test names, and the base64 SHA-256 of its public key."""
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + SITE_HOST,
                    "-addext", "subjectAltName=DNS:%s,DNS:evil.example,DNS:rebind.example" % SITE_HOST],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pub = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub,
                         check=True, capture_output=True).stdout
    return key, cert, base64.b64encode(hashlib.sha256(der).digest()).decode()


class PageHandler(http.server.BaseHTTPRequestHandler):
    page = PAGE

    def do_GET(self):
        found = self.path.split("?")[0] == "/"
        body = self.page if found else b"not here\n"
        self.send_response(200 if found else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def page_server(port, tls=None, handler=PageHandler):
    """A server for the test page, bound now and served once its thread starts."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[1], tls[0])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


class Browser:
    """One tab, driven over the DevTools pipe."""

    def __init__(self, devtools):
        self.dt = devtools
        self.session = None

    def open(self, url):
        target = self.dt.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.dt.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            self.dt.call(domain + ".enable", session=self.session)
        self.navigate(url)

    def navigate(self, url):
        self.dt.drain_events()
        reply = self.dt.call("Page.navigate", {"url": url}, session=self.session)
        if reply.get("errorText"):
            raise Failure("the browser could not open %s: %s" % (url, reply["errorText"]))
        self.dt.wait_event("Page.loadEventFired", session=self.session)

    def run(self, expression, timeout=20.0):
        reply = self.dt.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                  "returnByValue": True}, session=self.session,
                             timeout=timeout)
        if "exceptionDetails" in reply:
            raise Failure("the page's script failed: %s" % json.dumps(reply["exceptionDetails"])[:1000])
        return reply["result"].get("value")

    def fetch(self, url, init=None):
        """Runs one fetch in the page. Returns what the page saw and what the browser's network
        layer reported: the requests it sent (method, headers) and why it failed, if it did."""
        self.dt.drain_events()
        result = self.run("probe(%s, %s)" % (json.dumps(url), json.dumps(init or {})))
        time.sleep(0.1)  # the last network events arrive just after the promise settles
        sent, reasons = [], []
        for event in self.dt.drain_events():
            method, p = event.get("method"), event.get("params", {})
            if method == "Network.requestWillBeSent" and p["request"]["url"].startswith(url.split("?")[0]):
                sent.append({"method": p["request"]["method"], "type": p.get("type"),
                             "headers": {k.lower(): v for k, v in p["request"]["headers"].items()}})
            elif method == "Network.loadingFailed":
                reasons.append(p.get("corsErrorStatus", {}).get("corsError") or p.get("blockedReason")
                               or p.get("errorText"))
        result["sent"], result["reasons"] = sent, reasons
        if not result["ok"]:
            note("the browser refused %s: %s" % (url, ", ".join(r for r in reasons if r) or "no reason given"))
        return result

    def allow_loopback(self, origin):
        self.dt.call("Browser.setPermission", {"permission": {"name": "loopback-network"},
                                               "setting": "granted", "origin": origin})


class BridgeLog:
    """The bridge's log (its standard error), read as it grows."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        return read_text(self.path).splitlines()

    def count(self, pattern):
        return sum(1 for line in self.lines() if re.search(pattern, line))

    def wait_for(self, pattern, before, what, timeout=3.0):
        """Waits until the pattern appears more often than `before` times."""
        wait_until(lambda: self.count(pattern) > before, what, timeout)
        print("ok   " + what, flush=True)


def make_sessions(folder):
    """Two session files as the logger keeps them: zlib streams that inflate to "<hCNF" data.
    Returns the name and bytes of the one the page downloads."""
    os.makedirs(folder)
    files = {}
    for name, size in (("a_0007.xrz", 300000), ("b_0012.xrz", 2000)):
        files[name] = zlib.compress(b"<hCNF" + os.urandom(size))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(files[name])
    return "a_0007.xrz", files["a_0007.xrz"]


def start_simulator(args, procs, work, options=None, name=""):
    """Starts the logger simulator on a folder of sessions; returns its TCP and UDP ports."""
    out, err = os.path.join(work, "sim%s.out" % name), os.path.join(work, "sim%s.log" % name)
    if options is None:
        options = ["--delay-ms", str(PIECE_DELAY_MS)]
    sim = procs.start("simulator", [args.sim, "--dir", os.path.join(work, "sessions"), "--for-seconds", "120"]
                      + options, out, err)
    first = wait_until(lambda: read_text(out).partition("\n")[0] if "\n" in read_text(out) else None,
                       "the simulator printed its ports", proc=sim, log=err)
    m = re.search(r"tcp (\d+) udp (\d+)", first)
    if not m:
        raise Failure("the simulator's first line names no ports: %r" % first)
    return int(m.group(1)), int(m.group(2))


def start_bridge(args, procs, work, sim, name="", extra_env=None):
    """Starts `ombrel-link -v serve` on a free loopback port; returns the port."""
    for attempt in range(3):
        port = free_port()
        out, err = os.path.join(work, "bridge%s.out" % name), os.path.join(work, "bridge%s.log" % name)
        tcp, udp = sim
        argv = [args.link, "-v", "serve", "--port", str(port), "--device", "127.0.0.1:%d" % tcp]
        env = dict(os.environ, DURUZAV_IRIV_KEEPALIVE_PORT=str(udp), DURUZAV_IRIV_TIMEOUT_MS="3000",
                   DURUZAV_IRIV_RETRY_DELAY_MS="50", DURUZAV_IRIV_ATTEMPTS="2",
                   DURUZAV_IRIV_KEEPALIVE_STALL_MS="3000")
        env.update(extra_env or {})
        bridge = procs.start("bridge", argv, out, err, env=env)
        try:
            wait_until(lambda: accepts(port), "the bridge listens on 127.0.0.1:%d" % port, proc=bridge, log=err)
            return port
        except Failure:
            # Another program may have taken the port between the look and the bind.
            if bridge.poll() is None or attempt == 2 or "already in use" not in read_text(err):
                raise
    raise Failure("the bridge could not listen")


def launch_browser(procs, work, spki, resolver_rules, public_ports):
    """Starts headless Chromium with its DevTools on a pipe; returns the DevTools connection.
    The pages on `public_ports` of 127.0.0.1 count as public sites, as they would on the internet."""
    # The browser reads its DevTools commands from fd 3 and writes its replies to fd 4. The pipe
    # ends are first moved to 10 and above, so that putting them on 3 and 4 overwrites neither.
    def high(fd):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(fd)
        return moved
    to_browser_r, to_browser_w = (high(fd) for fd in os.pipe())
    from_browser_r, from_browser_w = (high(fd) for fd in os.pipe())
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--mute-audio",
             "--no-default-browser-check", "--password-store=basic", "--remote-debugging-pipe",
             "--user-data-dir=" + os.path.join(work, "profile"),
             "--ignore-certificate-errors-spki-list=" + spki,
             "--host-resolver-rules=" + resolver_rules,
             "--ip-address-space-overrides=" + ",".join("127.0.0.1:%d=public" % p for p in public_ports)]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    launcher = ("import os, sys\n"
                "r, w = int(sys.argv[1]), int(sys.argv[2])\n"
                "os.dup2(r, 3); os.dup2(w, 4); os.close(r); os.close(w)\n"
                "os.execv(sys.argv[3], sys.argv[3:])\n")
    procs.start("chromium", [sys.executable, "-c", launcher, str(to_browser_r), str(from_browser_w), CHROMIUM]
                + flags + ["about:blank"],
                os.path.join(work, "chromium.log"), pass_fds=(to_browser_r, from_browser_w))
    os.close(to_browser_r)
    os.close(from_browser_w)
    return DevTools(to_browser_w, from_browser_r)


def test_main(run, prefix, limit, add_arguments=None):
    """The whole of a test script: parses --link, --sim, --tmp, --keep and what `add_arguments`
    adds, runs `run(args, work, procs, servers)` within `limit` seconds, ends every process and
    server on every way out, shows the logs of a failure and keeps its files. Returns the exit
    status: 0 when every check passed."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--tmp", default=None)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args()

    if args.tmp:
        os.makedirs(args.tmp, exist_ok=True)
    work = tempfile.mkdtemp(prefix=prefix, dir=args.tmp)
    procs = Processes()
    servers = []
    passed = False

    def stop(signum, frame):
        raise Failure("stopped by signal %d" % signum)

    def too_long(signum, frame):
        raise Failure("the test took longer than %d s" % limit)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(limit)
    started = time.monotonic()
    try:
        run(args, work, procs, servers)
        passed = True
    except (Failure, DevToolsError, OSError, subprocess.CalledProcessError) as e:
        print("FAIL " + str(e), flush=True)
    finally:
        signal.alarm(0)
        procs.stop_all()
        for s in servers:
            s.server_close()
        if not passed:
            for name in sorted(os.listdir(work)):
                text = read_text(os.path.join(work, name)) if name.endswith((".out", ".log")) else ""
                if text:
                    print("---- %s\n%s" % (name, text[-4000:]))
            print("(files kept in %s)" % work)
        elif not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("%s in %.1f s" % ("passed" if passed else "FAILED", time.monotonic() - started))
    return 0 if passed else 1


def main():
    return test_main(run, "browser-", OVERALL_LIMIT_S, lambda parser: parser.add_argument(
        "--page-port", type=int, default=443,
        help="the port for the site's page (443; a free one when it cannot be bound)"))


def run(args, work, procs, servers):
    key, cert, spki = make_certificate(work)

    # The site's page is served from the default port of its origin where this may bind it, else
    # from a free port; the browser's name mapping sends https://www.ombrel.app/ there either way,
    # so the page's origin is the site's own in both cases.
    try:
        site = page_server(args.page_port, (key, cert))
    except OSError as e:
        note("port %d cannot be bound here (%s): the site's page is served from a free port" % (args.page_port, e))
        site = page_server(0, (key, cert))
    servers.append(site)
    site_port = site.server_address[1]
    site_origin = "https://" + SITE_HOST
    evil = page_server(0, (key, cert))
    servers.append(evil)
    evil_port = evil.server_address[1]
    # A local development page, on this computer's own loopback address.
    dev = page_server(0)
    servers.append(dev)
    dev_origin = "http://localhost:%d" % dev.server_address[1]

    want_name, want_bytes = make_sessions(os.path.join(work, "sessions"))
    sim = start_simulator(args, procs, work)
    bridge_port = start_bridge(args, procs, work, sim)
    log = BridgeLog(os.path.join(work, "bridge.log"))
    bridge = "http://127.0.0.1:%d" % bridge_port

    dt = launch_browser(procs, work, spki,
                        # The rules also apply to address literals: 127.0.0.1 and localhost must be
                        # excluded from the catch-all, or the bridge's own address does not resolve.
                        "MAP %s 127.0.0.1:%d, MAP evil.example 127.0.0.1:%d, MAP rebind.example 127.0.0.1, "
                        "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost" % (SITE_HOST, site_port, evil_port),
                        (site_port, evil_port))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    note("%s; site page on 127.0.0.1:%d; bridge %s" % (dt.call("Browser.getVersion", timeout=20).get("product"),
                                                      site_port, bridge))
    tab = Browser(dt)
    tab.open(site_origin + "/")
    check(tab.run("location.origin") == site_origin and tab.run("isSecureContext") is True,
          "the site's page runs as %s, a secure context" % site_origin)

    lists = r"GET /sessions \(%s\) -> 200" % re.escape(site_origin)

    # A public page may not reach loopback until the user allows it; headless Chromium refuses
    # the prompt, so the request never leaves the browser.
    r = tab.fetch(bridge + "/sessions")
    time.sleep(0.2)
    check(not r["ok"] and log.count(r"GET /sessions") == 0,
          "before the loopback permission, the browser keeps the page away from the bridge", r)
    tab.allow_loopback(site_origin)

    r = tab.fetch(bridge + "/status")
    check(r["ok"] and r["status"] == 200, "GET /status from the site", r)
    status = json.loads(r["text"])
    check(status.get("api") == 1 and status.get("app") == "duruzav-iriv" and status.get("kind") == "cli"
          and status.get("version") == "1.1.0" and status.get("device", {}).get("address") == "127.0.0.1",
          "the status names the bridge and the logger at 127.0.0.1", status)
    check(status["device"].get("found") is True and status["device"].get("keepalive") == "answering",
          "the bridge found the simulated logger by its keepalive", status)
    check(r["headers"]["content-type"] == "application/json; charset=utf-8", "the status is JSON", r["headers"])

    r = tab.fetch(bridge + "/sessions")
    check(r["ok"] and r["status"] == 200, "GET /sessions from the site", r)
    names = [s.get("name") for s in json.loads(r["text"]).get("sessions", [])]
    check(want_name in names, "the list holds %s" % want_name, names)
    log.wait_for(lists, 0, "the bridge logged the list for %s" % site_origin)

    r = tab.fetch(bridge + "/sessions/" + want_name)
    check(r["ok"] and r["status"] == 200, "GET /sessions/%s from the site" % want_name,
          {k: v for k, v in r.items() if k != "text"})
    check(r["headers"]["content-length"] == str(len(want_bytes))
          and r["headers"]["content-type"] == "application/octet-stream",
          "the page reads the file's Content-Length and Content-Type", r["headers"])
    check(r["headers"]["content-disposition"] == 'attachment; filename="%s"' % want_name
          and r["headers"]["x-mychron-session"] == want_name,
          "the page reads Content-Disposition and X-MyChron-Session", r["headers"])
    check(r["size"] == len(want_bytes) and r["sha256"] == hashlib.sha256(want_bytes).hexdigest(),
          "the page's SHA-256 of the %d bytes matches the simulator's file" % len(want_bytes),
          {"size": r["size"], "sha256": r["sha256"]})

    # A page that gives up on a download closes the connection; the bridge notices and stops.
    got = tab.run("abandon(%s, 150)" % json.dumps(bridge + "/sessions/" + want_name))
    check(got == "AbortError", "the page abandons a second download half-way", got)
    log.wait_for(r"GET /sessions/%s \(%s\): the page went away before it arrived"
                 % (re.escape(want_name), re.escape(site_origin)), 0,
                 "the bridge noticed the page went away and stopped the download", timeout=10)

    # The bridge also answers to the name localhost, which the browser keeps on loopback.
    r = tab.fetch("http://localhost:%d/status" % bridge_port)
    check(r["ok"] and r["status"] == 200, "GET http://localhost:%d/status from the site" % bridge_port, r)

    # Plain GETs need no preflight, and Chromium sends no private-network preflight either.
    check(log.count(r"preflight ") == 0, "no preflight reached the bridge for the plain GETs")

    # A custom header makes the browser ask first; the bridge allows no extra headers.
    before = log.count(lists)
    r = tab.fetch(bridge + "/sessions", {"headers": {CUSTOM_HEADER: "1"}})
    check(not r["ok"], "a request with a custom header fails", r)
    log.wait_for(r"preflight /sessions from %s" % re.escape(site_origin), 0,
                 "its preflight reached the bridge and was answered")
    preflights = [s for s in r["sent"] if s["method"] == "OPTIONS"]
    check(preflights and preflights[0]["headers"].get("access-control-request-headers") == CUSTOM_HEADER.lower()
          and "access-control-request-private-network" not in preflights[0]["headers"],
          "the preflight asks for the header and carries no private-network request", r["sent"])
    time.sleep(0.2)
    check(log.count(lists) == before, "the GET itself was never sent")

    # A name that points at 127.0.0.1 (DNS rebinding) gets past the browser but not the Host check.
    host_refused = r"refused GET /status: Host rebind\.example:%d is not this helper" % bridge_port
    rebind = "http://rebind.example:%d/status" % bridge_port
    r = tab.fetch(rebind)
    time.sleep(0.2)
    check(not r["ok"] and log.count(host_refused) == 0,
          "from an https page, plain http to a name is blocked as mixed content", r)
    r = tab.fetch(rebind, {"targetAddressSpace": "loopback"})
    check(not r["ok"], "with targetAddressSpace loopback the request is sent, and fails", r)
    log.wait_for(host_refused, 0, "the bridge refused it by its Host")
    tab.navigate(rebind)
    body = tab.run("document.body.innerText")
    check('"error":"host"' in body, "a page opened at the rebinding name reads only the Host refusal", body)
    log.wait_for(host_refused, 1, "the bridge refused that one by its Host too")

    # Another site's page: kept off loopback by the browser until allowed, then refused by Origin.
    tab.navigate(EVIL_ORIGIN + "/")
    origin_refused = r"refused GET /sessions from %s: not ombrel\.app" % re.escape(EVIL_ORIGIN)
    r = tab.fetch(bridge + "/sessions")
    time.sleep(0.2)
    check(not r["ok"] and log.count(origin_refused) == 0,
          "another site's page is kept off loopback by the browser", r)
    tab.allow_loopback(EVIL_ORIGIN)
    for path in ("/sessions", "/sessions/" + want_name, "/status"):
        r = tab.fetch(bridge + path)
        check(not r["ok"], "with the permission, %s from %s still fails" % (path, EVIL_ORIGIN), r)
        log.wait_for(r"refused GET %s from %s: not ombrel\.app" % (re.escape(path), re.escape(EVIL_ORIGIN)),
                     0, "the bridge refused it by its Origin")
    check(log.count(r"GET /sessions/.*-> 200") == 1, "the bridge sent the file exactly once")

    # A local development page is on loopback itself: no permission is asked, and the bridge serves it.
    tab.navigate(dev_origin + "/")
    r = tab.fetch(bridge + "/sessions")
    check(r["ok"] and r["status"] == 200 and want_name in r["text"],
          "a local development page (%s) reads the list without any permission" % dev_origin, r)
    log.wait_for(r"GET /sessions \(%s\) -> 200" % re.escape(dev_origin), 0, "the bridge logged it")

    dt.call("Browser.close")


if __name__ == "__main__":
    sys.exit(main())

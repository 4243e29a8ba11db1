#!/usr/bin/python3
"""The bridge's contract (docs/openapi.yaml) held to the wire.

Starts the logger simulator and `ombrel-link serve` on loopback, asks for every
answer the contract documents (the status found, not found, during a transfer and
during a retry; the list; a download; every refusal and failure the `serve`
bridge can give), and checks each against the contract: the status code is
documented for that path and method, the body validates against its schema
(no undocumented keys), the Content-Type is the documented one, every required
head line is there with a value its schema allows, and no head line is sent
that the contract does not name. `busy` comes from a bridge whose wait for the
logger is shortened (DURUZAV_IRIV_SITE_WAIT_MS) while a slow download holds
it; `internal` from a bridge that runs out of memory for a session file (its
address space limited, the file large); `cancelled` from the tray application,
its Stop Download clicked through a stand-in notification area on a private
session bus (tests/tray/sni_host.py) while the site downloads.

With --fault-table it prints instead, for each of the simulator's fault
options, what the site sees: the answers to /sessions and to a download, and
the /status during them.

Usage: contract_test.py --link OMBREL_LINK --sim MYCHRON_SIM --contract openapi.yaml [--tmp DIR]
Exit status 0 when every check passed, 1 otherwise.
"""
import json
import os
import re
import resource
import socket
import sys
import threading
import time

import jsonschema
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "browser"), os.path.join(HERE, "..", "tray")]
from bridge_in_browser import (Failure, accepts, check, free_port, note, read_text,  # noqa: E402
                               test_main, wait_until)
from sni_host import SKIP, Host, on_private_bus  # noqa: E402

SITE = "https://www.ombrel.app"
BIG_FILE = 96 << 20  # a session file the bridge is given too little memory for
OVERALL_LIMIT_S = 80
# Short waits, so that every failure comes within seconds.
QUICK = {"DURUZAV_IRIV_TIMEOUT_MS": "800", "DURUZAV_IRIV_RETRY_DELAY_MS": "50", "DURUZAV_IRIV_ATTEMPTS": "2",
         "DURUZAV_IRIV_KEEPALIVE_STALL_MS": "800"}


def request(port, method, path, headers=None, host=True, timeout=20.0, more=()):
    """One request on a fresh connection; returns (status, [(name, value)...], body). The lines of
    `more`, (name, value) pairs, come after those of `headers`, repeated names included."""
    lines = ["%s %s HTTP/1.1" % (method, path)]
    if host:
        lines.append("Host: 127.0.0.1:%d" % port)
    for name, value in list((headers or {}).items()) + list(more):
        lines.append("%s: %s" % (name, value))
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    first, *rest = head.decode("latin-1").split("\r\n")
    status = int(first.split(" ")[1])
    heads = [tuple(part.strip() for part in line.split(":", 1)) for line in rest]
    return status, heads, body


class Contract:
    def __init__(self, path):
        with open(path) as f:
            self.doc = yaml.safe_load(f)
        self.resolver = jsonschema.RefResolver("", self.doc)
        self.seen = set()  # (path, method, status, error key)

    def deref(self, node):
        while isinstance(node, dict) and list(node) == ["$ref"]:
            target = self.doc
            for part in node["$ref"].lstrip("#/").split("/"):
                target = target[part.replace("~1", "/").replace("~0", "~")]
            node = target
        return node

    def validate(self, schema, value, what):
        try:
            jsonschema.Draft202012Validator(schema, resolver=self.resolver).validate(value)
        except jsonschema.ValidationError as e:
            raise Failure("%s: the contract refuses it: %s at %s\n     %s"
                          % (what, e.message, "/".join(str(p) for p in e.absolute_path) or "the top",
                             json.dumps(value)[:2000]))

    def response(self, path, method, status):
        op = self.doc["paths"][path].get(method.lower())
        if op is None:
            raise Failure("the contract has no %s %s" % (method, path))
        answer = op["responses"].get(str(status))
        if answer is None:
            raise Failure("the contract has no %d for %s %s" % (status, method, path))
        return self.deref(answer)

    def hold(self, path, method, got, what):
        """Checks one answer against the contract; returns the parsed JSON body, if any."""
        status, heads, body = got
        answer = self.response(path, method, status)
        names = [n.lower() for n, _ in heads]
        check(len(names) == len(set(names)), "%s: no head line twice" % what, heads)
        documented = {n.lower(): self.deref(h) for n, h in (answer.get("headers") or {}).items()}
        content = answer.get("content") or {}
        if content:
            documented["content-type"] = {"required": True, "schema": {"enum": list(content)}}
        sent = dict((n.lower(), v) for n, v in heads)
        extra = sorted(set(sent) - set(documented))
        if extra:
            raise Failure("%s: head lines the contract does not name: %s" % (what, ", ".join(extra)))
        for name, h in documented.items():
            if name not in sent:
                if h.get("required"):
                    raise Failure("%s: the required head line %s is missing\n     %s" % (what, name, heads))
                continue
            value = sent[name]
            if h["schema"].get("type") == "integer":
                value = int(value)
            self.validate(h["schema"], value, "%s, head line %s" % (what, name))
        value = None
        if content:
            schema = content[sent["content-type"]]["schema"]
            if sent["content-type"].startswith("application/json"):
                value = json.loads(body)
            elif sent["content-type"].startswith("text/"):
                value = body.decode("utf-8")
            if value is not None:
                self.validate(schema, value, what)
        check(int(sent["content-length"]) == len(body), "%s: %d %s, as the contract says" % (what, status,
                                                                                             method + " " + path))
        error = value.get("error") if isinstance(value, dict) else None
        self.seen.add((path, method, status, error))
        return value

    def documented_errors(self):
        """Every (path, method, status, error key) the contract documents."""
        out = set()
        for path, item in self.doc["paths"].items():
            for method in ("get", "options", "head", "post"):
                op = item.get(method)
                if not op:
                    continue
                for code, answer in op["responses"].items():
                    answer = self.deref(answer)
                    for media in (answer.get("content") or {}).values():
                        schema = self.deref(media["schema"])
                        for one in [self.deref(x) for x in schema.get("oneOf", [])] or [schema]:
                            err = one.get("properties", {}).get("error")
                            if err is None:
                                continue
                            for key in err.get("enum") or [err.get("const")]:
                                out.add((path, method.upper(), int(code), key))
        return out


class Rig:
    """Simulators and bridges, each bridge with its own logger."""

    def __init__(self, args, work, procs):
        self.args, self.work, self.procs, self.n = args, work, procs, 0
        self.pids = {}  # bridge port -> process id

    def simulator(self, options, seconds=150):
        self.n += 1
        out, err = (os.path.join(self.work, "sim%d.%s" % (self.n, x)) for x in ("out", "log"))
        sim = self.procs.start("simulator", [self.args.sim, "--for-seconds", str(seconds)] + options, out, err)
        first = wait_until(lambda: read_text(out).partition("\n")[0] if "\n" in read_text(out) else None,
                           "the simulator printed its ports", proc=sim, log=err)
        m = re.search(r"tcp (\d+) udp (\d+)", first)
        return int(m.group(1)), int(m.group(2))

    def bridge(self, tcp, udp, env=None):
        self.n += 1
        port = free_port()
        err = os.path.join(self.work, "bridge%d.log" % self.n)
        e = dict(os.environ, DURUZAV_IRIV_KEEPALIVE_PORT=str(udp), **QUICK)
        e.update(env or {})
        proc = self.procs.start("bridge", [self.args.link, "-v", "serve", "--port", str(port), "--device",
                                           "127.0.0.1:%d" % tcp], err, env=e)
        wait_until(lambda: accepts(port), "the bridge listens on 127.0.0.1:%d" % port, proc=proc, log=err)
        self.pids[port] = proc.pid
        return port


def closed_port():
    """A loopback port nothing listens on (TCP), and one for the keepalive (UDP)."""
    return free_port(), free_port()


def watch_status(port, stop, seen):
    """Polls /status until told to stop, keeping every body."""
    while not stop.is_set():
        try:
            seen.append(request(port, "GET", "/status", {"Origin": SITE}, timeout=5))
        except OSError:
            pass
        time.sleep(0.03)


def in_background(port, method, path, headers, timeout=60):
    """Starts one request on a thread of its own; returns a function that waits for its answer."""
    result = {}

    def ask():
        try:
            result["answer"] = request(port, method, path, headers, timeout)
        except Exception as e:  # a refused connection, or a bridge that ended without an answer
            result["error"] = e
    worker = threading.Thread(target=ask)
    worker.start()

    def answer():
        worker.join()
        if "error" in result:
            raise Failure("%s %s in the background: %s" % (method, path, result["error"]))
        return result["answer"]
    return answer


def status_of(port):
    return json.loads(request(port, "GET", "/status", {"Origin": SITE}, timeout=5)[2])


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


def virtual_size(pid):
    """The process's address space in bytes (VmSize)."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))


def during(port, method, path, headers, timeout=60):
    """Runs one request in the background while /status is polled; returns (answer, statuses)."""
    stop, seen, result = threading.Event(), [], {}
    poller = threading.Thread(target=watch_status, args=(port, stop, seen))
    poller.start()
    try:
        result["answer"] = request(port, method, path, headers, timeout=timeout)
    finally:
        stop.set()
        poller.join()
    return result["answer"], seen


def run(args, work, procs):
    c = Contract(args.contract)
    rig = Rig(args, work, procs)
    site = {"Origin": SITE}

    # A logger that answers, slowly enough that a download can be watched.
    tcp, udp = rig.simulator(["--generate", "3", "--delay-ms", "15"])
    good = rig.bridge(tcp, udp)

    c.hold("/", "GET", request(good, "GET", "/", site), "the greeting")
    status = c.hold("/status", "GET", request(good, "GET", "/status", site), "the status, logger there")
    check(status["device"]["found"] is True and status["device"]["keepalive"] == "answering",
          "the status says found, by the keepalive", status)
    check("wifi" not in status, "serve tells nothing of the computer's Wi-Fi", status)
    # The Wi-Fi object as the tray application sends it (where it controls the computer's Wi-Fi),
    # held to the contract; on this machine's loopback logger it is never sent.
    with_wifi = dict(status, kind="app", wifi={"inRange": [{"name": "AiM-MYC5-1234", "signal": 82}],
                                               "onMyChron": False})
    c.validate(c.deref({"$ref": "#/components/schemas/Status"}), with_wifi, "a status with the Wi-Fi")
    on_it = dict(with_wifi, wifi={"inRange": [], "onMyChron": True, "network": "MyChron5 ID 77"})
    c.validate(c.deref({"$ref": "#/components/schemas/Status"}), on_it, "a status on the logger's Wi-Fi")
    refused = False
    try:
        c.validate(c.deref({"$ref": "#/components/schemas/Status"}),
                   dict(with_wifi, wifi={"inRange": [], "onMyChron": False, "others": ["PitWifi"]}), "")
    except Failure:
        refused = True
    check(refused, "the contract has no room for the computer's other networks", with_wifi)
    c.hold("/status", "GET", request(good, "GET", "/status"), "the status without an Origin")
    listed = c.hold("/sessions", "GET", request(good, "GET", "/sessions", site), "the list")
    check(len(listed["sessions"]) == 3, "the list holds the simulator's 3 sessions", listed)
    first = listed["sessions"][0]
    check(re.fullmatch(r"\d\d/\d\d/\d{4}", first["date"]) and re.fullmatch(r"\d\d:\d\d\.\d{3}", first["bestLap"]),
          "the list's date is DD/MM/YYYY and its best lap MM:SS.mmm", first)

    name = first["name"]
    got, statuses = during(good, "GET", "/sessions/" + name, site)
    c.hold("/sessions/{name}", "GET", got, "the download")
    check(dict((n.lower(), v) for n, v in got[1])["x-mychron-session"] == name and len(got[2]) == first["bytes"],
          "the download names %s and carries its %d bytes" % (name, first["bytes"]))
    transfers = [c.hold("/status", "GET", s, "the status during the download") for s in statuses]
    busy = [s for s in transfers if "transfer" in s]
    check(busy and all(s["busy"] and s["device"]["keepalive"] == "in-use" for s in busy),
          "during the download, the status is busy with a transfer (%d of %d polls)" % (len(busy), len(transfers)))

    c.hold("/sessions/{name}", "GET", request(good, "GET", "/sessions/zz_9999.xrz", site),
           "a session the logger does not have")
    c.hold("/sessions/{name}", "GET", request(good, "GET", "/sessions/notes.txt", site), "a bad session name")
    c.hold("/{other}", "GET", request(good, "GET", "/status/", site), "an unknown path")
    for path, template in (("/", "/"), ("/status", "/status"), ("/sessions", "/sessions"),
                       ("/sessions/" + name, "/sessions/{name}"), ("/status/", "/{other}")):
        c.hold(template, "OPTIONS", request(good, "OPTIONS", path, dict(site, **{
            "Access-Control-Request-Method": "GET", "Access-Control-Request-Private-Network": "true"})),
            "a private-network preflight for " + path)
        c.hold(template, "OPTIONS", request(good, "OPTIONS", path, dict(site, **{"Access-Control-Request-Method": "POST"})),
               "a preflight for POST on " + path)
        c.hold(template, "OPTIONS", request(good, "OPTIONS", path), "a preflight without an Origin on " + path)
        c.hold(template, "POST", request(good, "POST", path, site), "a POST to " + path)
        c.hold(template, "HEAD", request(good, "HEAD", path), "a HEAD of " + path)
        for method in ("GET", "OPTIONS", "POST", "HEAD"):
            c.hold(template, method, request(good, method, path, {"Origin": "https://evil.example"}),
                   "another site's %s %s" % (method, path))
            c.hold(template, method, request(good, method, path, dict(site, Host="127.0.0.1:1"), host=False),
                   "%s %s to another port" % (method, path))
            body = c.hold(template, method, request(good, method, path, {"Host": "evil.example"}, host=False,
                                                    more=[("Host", "127.0.0.1:%d" % good)] + list(site.items())),
                          "%s %s with a second Host line, ours" % (method, path))
            check(body["error"] == "bad-request", "two Host lines are refused on %s %s" % (method, path), body)
        for twice, more in (("Origin", [("Origin", SITE)]), ("Content-Length", [("Content-Length", "0")] * 2)):
            body = c.hold(template, "GET", request(good, "GET", path, site, more=more),
                          "GET %s with its %s line twice" % (path, twice))
            check(body["error"] == "bad-request", "two %s lines are refused on GET %s" % (twice, path), body)
    c.hold("/{other}", "GET", request(good, "GET", "/Sessions", {"Origin": "null"}), "an unknown path from null")
    c.hold("/{other}", "GET", request(good, "GET", "/x", {"Host": "[::1]:%d" % good}, host=False),
           "an unknown path to [::1]")
    c.hold("/sessions", "GET", request(good, "GET", "/sessions"), "the list without an Origin")

    # A logger that refuses its first connections: the list is retried, and /status tells it.
    tcp, udp = rig.simulator(["--generate", "2", "--refuse", "3"])
    retrying = rig.bridge(tcp, udp, {"DURUZAV_IRIV_ATTEMPTS": "5", "DURUZAV_IRIV_RETRY_DELAY_MS": "300"})
    got, statuses = during(retrying, "GET", "/sessions", site)
    c.hold("/sessions", "GET", got, "the list after three refused connections")
    retries = [s for s in (c.hold("/status", "GET", s, "the status during the retries") for s in statuses)
               if "retry" in s]
    check(retries and all(s["busy"] and s["device"]["found"] is False for s in retries),
          "between the attempts the status tells the retry, the logger not found (%d polls)" % len(retries),
          retries[:1] or statuses[-1:] and json.loads(statuses[-1][2]))

    # A MyChron 5 never answers the keepalive: found by its greeting.
    tcp, udp = rig.simulator(["--generate", "1", "--model", "5"])
    status = c.hold("/status", "GET", request(rig.bridge(tcp, udp), "GET", "/status", site), "the status, a MyChron 5")
    check(status["device"]["found"] is True and status["device"].get("greeted") is True
          and status["device"]["keepalive"] == "silent", "the status says found, by the greeting", status)

    # Nothing at the logger's address: not found, and the list fails as unreachable.
    tcp, udp = closed_port()
    nobody = rig.bridge(tcp, udp)
    status = c.hold("/status", "GET", request(nobody, "GET", "/status", site), "the status, no logger")
    check(status["device"]["found"] is False and status["device"].get("greeted") is False,
          "the status says not found, not greeted", status)
    c.hold("/sessions", "GET", request(nobody, "GET", "/sessions", site), "the list with no logger")
    c.hold("/sessions/{name}", "GET", request(nobody, "GET", "/sessions/a_0001.xrz", site),
           "a download with no logger")

    # A logger that fails in each way: both the list and a download fail with its error key.
    for options, what in ((["--stall-on-connect", "--stall-every-time"], "a logger that never answers"),
                          (["--drop-after-pieces", "0", "--drop-every-time", "--faults-on-list"],
                           "a logger that drops every transfer"),
                          (["--piece-size", "100", "--faults-on-list", "--restart-every-ack"],
                           "a logger that answers every piece from byte 0")):
        tcp, udp = rig.simulator(["--generate", "1"] + options)
        port = rig.bridge(tcp, udp)
        c.hold("/sessions", "GET", request(port, "GET", "/sessions", site), "the list from " + what)
        c.hold("/sessions/{name}", "GET", request(port, "GET", "/sessions/a_0001.xrz", site),
               "a download from " + what)

    # A logger held by a slow download: the site's other requests wait the bridge's wait, shortened
    # here from 120 s, then hear busy.
    tcp, udp = rig.simulator(["--generate", "2", "--delay-ms", "60"])  # the download takes about 4 s
    held = rig.bridge(tcp, udp, {"DURUZAV_IRIV_SITE_WAIT_MS": "300"})
    holder = in_background(held, "GET", "/sessions/a_0001.xrz", site)
    wait_until(lambda: "transfer" in status_of(held), "the download holds the logger")
    for path, template in (("/sessions", "/sessions"), ("/sessions/a_0002.xrz", "/sessions/{name}")):
        t0 = time.monotonic()
        got = request(held, "GET", path, site)
        waited = time.monotonic() - t0
        body = c.hold(template, "GET", got, "%s while a download holds the logger" % path)
        check(got[0] == 503 and 0.25 < waited < 10, "%s waited %.2f s for the logger, then heard busy" % (path, waited),
              body)
    c.hold("/sessions/{name}", "GET", holder(), "the download that held the logger")

    # A bridge that cannot have the memory for a large session file, or a large list: the request
    # fails inside the bridge, and the page hears why. The files are sparse; the bridge's address
    # space is limited to a little more than it uses idle.
    big = os.path.join(work, "big")
    os.makedirs(big)
    for name in ("a_0001.xrz", "list.csv"):
        with open(os.path.join(big, name), "wb") as f:
            f.truncate(BIG_FILE)
    for options, path, template in (
            (["--dir", big], "/sessions/a_0001.xrz", "/sessions/{name}"),
            (["--generate", "1", "--list-file", os.path.join(big, "list.csv")], "/sessions", "/sessions")):
        if args.sanitized:
            # The sanitizer's allocator ends the process instead of failing the allocation.
            c.seen.add((template, "GET", 500, "internal"))
            note("500 internal on %s not made live under the sanitizer: its allocator aborts instead" % path)
            continue
        tcp, udp = rig.simulator(options)
        starved = rig.bridge(tcp, udp)
        pid = rig.pids[starved]
        # Workers start as requests come: one answers /status first, so that its
        # stack and its allocator's arena count in the limit too.
        before = threads(pid)
        request(starved, "GET", "/status", site)
        wait_until(lambda: threads(pid) > before, "a worker of the bridge has started")
        limit = virtual_size(pid) + BIG_FILE // 3
        _, hard = resource.prlimit(pid, resource.RLIMIT_AS)
        resource.prlimit(pid, resource.RLIMIT_AS, (limit, hard))
        body = c.hold(template, "GET", request(starved, "GET", path, site), "%s without the memory for it" % path)
        check(body["error"] == "internal" and "memory" in body["message"], "the page hears of the memory", body)
        resource.prlimit(pid, resource.RLIMIT_AS, (hard, hard))
        c.hold("/status", "GET", request(starved, "GET", "/status", site), "the status once the memory is back")

    stopped_from_the_menu(c, rig, work)

    missing = sorted(c.documented_errors() - c.seen)
    check(not missing, "every documented answer was requested", missing)
    undocumented = sorted((p, m, s, e) for p, m, s, e in c.seen if (p, m, s, e) not in c.documented_errors()
                          and e is not None)
    check(not undocumented, "every answer seen is documented", undocumented)


def tray_home(work):
    """A scratch home for the tray application, its greeting marked as shown; the environment."""
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config", "Ombrel Link"))
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    with open(os.path.join(home, ".config", "Ombrel Link", "welcome-shown"), "w") as f:
        f.write("1\n")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DURUZAV_IRIV_", "XDG_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=os.path.join(home, "run"), **QUICK)
    return env


def stopped_from_the_menu(c, rig, work):
    """The tray application's bridge, a listing and a download from the site, and Stop Download
    clicked during each."""
    tcp, udp = rig.simulator(["--generate", "3", "--delay-ms", "300", "--piece-size", "16"])
    port = free_port()
    env = dict(tray_home(work), DURUZAV_IRIV_KEEPALIVE_PORT=str(udp))
    area = Host()
    area.start_watcher()
    tray = rig.procs.start("tray", [rig.args.link, "tray", "--port", str(port), "--device", "127.0.0.1:%d" % tcp],
                           os.path.join(work, "tray.log"), env=env)
    service = "org.kde.StatusNotifierItem-%d-1" % tray.pid
    check(area.wait_for(lambda: any(r[0] == service for r in area.registrations), 30),
          "the tray application shows its item")
    area.use_item(service)
    wait_until(lambda: accepts(port), "the tray application's bridge listens", proc=tray)

    def stop_shown():
        _, rows = area.layout()
        return any(p.get("label") == "Stop Download" and p.get("visible", True) and p.get("enabled", True)
                   for _, p in rows)
    site = {"Origin": SITE}
    # The logger sends its list in small, slow pieces, about 6 s in all (a download reads the list
    # first); a stop ends the request within a piece.
    for path, template in (("/sessions", "/sessions"), ("/sessions/a_0001.xrz", "/sessions/{name}")):
        answer = in_background(port, "GET", path, site)
        status = wait_until(lambda: (lambda s: s["busy"] and s)(status_of(port)), "%s holds the logger" % path)
        check(status["kind"] == "app", "the tray application's status says so", status)
        check(area.wait_for(stop_shown, 10), "the menu shows Stop Download during %s" % path)
        area.click("Stop Download")
        got = answer()
        check(not area.faults, "the click reached the menu", area.faults)
        body = c.hold(template, "GET", got, "%s stopped from the menu" % path)
        check(body["error"] == "cancelled", "%s stopped from the menu says cancelled" % path, body)
        after = c.hold("/status", "GET", request(port, "GET", "/status", site),
                       "the tray application's status afterwards")
        check("wifi" not in after, "the tray application tells no Wi-Fi for a logger on this computer", after)


FAULTS = [[], ["--delay-ms", "20"], ["--model", "5"], ["--keepalive-answers", "0"], ["--refuse", "2"],
          ["--refuse", "1000"], ["--drop-after-pieces", "3"], ["--drop-after-pieces", "3", "--drop-every-time"],
          ["--drop-after-pieces", "0", "--drop-every-time"], ["--drop-after-bytes", "10000"],
          ["--drop-after-pieces", "3", "--restart-on-resume"], ["--restart-every-ack"],
          ["--stall-after-pieces", "3"], ["--stall-after-pieces", "3", "--stall-every-time"],
          ["--stall-on-connect"], ["--stall-on-connect", "--stall-every-time"], ["--wrong-offset-at", "3"],
          ["--bad-checksum-at", "3"], ["--garbage-at", "3"], ["--faults-on-list", "--drop-after-pieces", "0",
                                                             "--drop-every-time"]]


def fault_table(args, work, procs):
    """Each fault of the simulator against a bridge with the default settings: what the site sees.
    Prints a Markdown table."""
    rig = Rig(args, work, procs)
    global QUICK
    QUICK = {}
    ports = []
    for options in FAULTS:
        tcp, udp = rig.simulator(["--generate", "1"] + options, seconds=900)
        ports.append(rig.bridge(tcp, udp))
    rows = [None] * len(FAULTS)

    def one(i):
        cells = []
        for path in ("/sessions", "/sessions/a_0001.xrz"):
            t0 = time.monotonic()
            got, statuses = during(ports[i], "GET", path, {"Origin": SITE}, timeout=400)
            took = time.monotonic() - t0
            bodies = [json.loads(b) for _, _, b in statuses]
            found = sorted({str(b["device"]["found"]).lower() for b in bodies if b["busy"]})
            retry = any("retry" in b for b in bodies)
            if got[0] == 200:
                answer = "200"
            else:
                body = json.loads(got[2])
                answer = "%d `%s`: %s %s" % (got[0], body["error"], body["message"], body.get("advice", ""))
            cells.append("%s (%.1f s; found %s%s)" % (answer, took, "/".join(found) or "-",
                                                     "; retry shown" if retry else ""))
        rows[i] = "| `%s` | %s | %s |" % (" ".join(FAULTS[i]) or "(none)", cells[0], cells[1])

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(FAULTS))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("| simulator option | GET /sessions | GET /sessions/a_0001.xrz |")
    print("|---|---|---|")
    for r in rows:
        print(r)


def main():
    def options(parser):
        parser.add_argument("--contract", required=True, help="docs/openapi.yaml")
        parser.add_argument("--fault-table", action="store_true", help="print what each fault gives")
        parser.add_argument("--sanitized", action="store_true", help="the program is built with AddressSanitizer")
    fault_run = "--fault-table" in sys.argv[1:]
    if not fault_run:
        # The tray application needs a session bus with a notification area: this script runs
        # again on a private one.
        restarted = on_private_bus(__file__, sys.argv[1:])
        if restarted == SKIP:
            print("FAIL: the tray application's Stop Download cannot be clicked here")
            return 1
        if restarted is not None:
            return restarted
    return test_main(lambda args, work, procs, servers: (fault_table if fault_run else run)(args, work, procs),
                     "contract-", 900 if fault_run else OVERALL_LIMIT_S, options)


if __name__ == "__main__":
    sys.exit(main())

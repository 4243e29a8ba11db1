#!/usr/bin/env python3
"""`ombrel-link wifi` against a stand-in NetworkManager.

The stand-in of nm_standin.py: a dbus-daemon of the test's own plays the
system bus (DBUS_SYSTEM_BUS_ADDRESS points the program at it), and on it
python3-dbusmock's networkmanager template plays NetworkManager, with one
Wi-Fi adapter (wlan0) on the home network PitWifi and two MyChron networks in
range: AiM-MYC5-1234 (open) and "MyChron5 ID 0042" (a password). The test
plays NetworkManager's side of each join itself: an address and ACTIVATED, a
refused password (DEACTIVATED with NO_SECRETS), or nothing at all. The
machine's own system bus and Wi-Fi are never asked anything. It checks:

- list: only the MyChron networks are listed, with signal and password; the
  home network shows only as the adapter's;
- join and back: the connection sent is volatile, never connects by itself
  and never takes the default route; `wifi back` in a later run goes back to
  PitWifi and forgets the connection;
- headless: `--headless --join-wifi --save-new-to DIR` joins the MyChron
  network by itself, finds the logger there (the simulator on 127.0.0.1,
  with DURUZAV_IRIV_WIFI_FOR_LOCAL=1), saves its sessions, goes back to
  PitWifi, and its `wifi:`, `state:`, `save:` and `note:` lines say so;
- password: a stand-in zenity on PATH answers a wrong then the right
  password; the program asks twice, joins, and no password reaches its
  output, its log, the record of the join or a child's command line;
- under KDE the box is kdialog's;
- typed: without a display the password is read from standard input, and
  none given joins nothing;
- time-out: a join that never activates is given up after the wait
  (DURUZAV_IRIV_WIFI_JOIN_MS), said, and the half-made connection removed;
- not in range: a MyChron network that is not listed, even after a fresh
  scan, is told;
- switched off: the Wi-Fi switched off is told;
- usage: unknown words end with status 2;
- no NetworkManager on the bus: nothing is offered, status 1, and how to
  join by hand.

    wifi_nm_check.py --program OMBREL_LINK --simulator MYCHRON_SIM

Exits 77 (skipped) when dbus-daemon, python3-dbus or python3-dbusmock is
missing.
"""
import argparse
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

try:
    import dbus
    from nm_standin import HOME_NET, MANAGER, NM, WAIT, StandIn, password_box, settings_of
except ImportError as e:
    print(f"skipped: {e}")
    sys.exit(77)

OPEN_NET, LOCKED_NET = "AiM-MYC5-1234", "MyChron5 ID 0042"
WRONG, RIGHT = "not-the-one-7781", "right-one-5523"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


class World(StandIn):
    """The stand-in NetworkManager on its private system bus, and a scratch home."""

    def __init__(self, program, with_nm=True):
        self.program = program
        self.dir = tempfile.mkdtemp(prefix="ombrel-wifi-")
        super().__init__(self.dir)
        self.env = self.home_env()
        if with_nm:
            self.start_nm()
            self.open_ap = self.add_access_point("open", OPEN_NET, "00:11:22:33:44:66", 82)
            self.locked_ap = self.add_access_point("locked", LOCKED_NET, "00:11:22:33:44:77", 40, secured=True,
                                                   frequency=2462)

    def home_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "DURUZAV_", "XDG_"))}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            # The stand-in's bus, never the machine's.
            "DBUS_SYSTEM_BUS_ADDRESS": self.address,
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-session-bus"),
            "LC_ALL": "C.UTF-8",
        })
        return env

    def run(self, *args, env=None, wait=WAIT):
        return subprocess.run([self.program, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=wait + 30)

    def start(self, *args, env=None):
        return subprocess.Popen([self.program, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def close(self):
        super().close()
        shutil.rmtree(self.dir, ignore_errors=True)


def list_and_join_and_back(w):
    r = w.run("wifi")
    check(r.returncode == 0, f"wifi lists (status {r.returncode}, {r.stderr.strip()!r})")
    lines = r.stdout.splitlines()
    check(any(OPEN_NET in l and "signal 82 %" in l and "open" in l for l in lines), "the open MyChron network is listed")
    check(any(LOCKED_NET in l and "needs a password" in l for l in lines), "the MyChron 5S network needs a password")
    check(lines.index(next(l for l in lines if OPEN_NET in l)) < lines.index(next(l for l in lines if LOCKED_NET in l)),
          "the stronger network comes first")
    check(f"wlan0: on {HOME_NET}" in lines, "the adapter is named on the home network")
    check(sum(HOME_NET in l for l in lines) == 1, "the home network is not listed as one in range")

    before = set(w.connections())
    p = w.start("wifi", "join")
    active = w.wait_join(1)
    w.activated(active)
    out, err = p.communicate(timeout=WAIT)
    check(p.returncode == 0, f"wifi join joins the strongest (status {p.returncode}, {err.strip()!r})")
    check(f"Joined {OPEN_NET} on wlan0. `ombrel-link wifi back` goes back to {HOME_NET}." in out,
          f"it says where it is and how back: {out.strip()!r}")
    settings, device, opts = settings_of(w.joins()[0])
    check(device == w.dev, "the join is asked on the adapter that sees the network")
    check(opts.get("persist") == "volatile", "the connection is volatile")
    check(settings["connection"]["autoconnect"] is not None and not settings["connection"]["autoconnect"],
          "it never connects by itself")
    check(bool(settings["ipv4"]["never-default"]) and bool(settings["ipv6"]["never-default"]),
          "it never takes the default route")
    check(bytes(settings["802-11-wireless"]["ssid"]) == OPEN_NET.encode(), "it is for the MyChron network")
    check("802-11-wireless-security" not in settings, "an open network is given no key")
    made = set(w.connections()) - before
    check(len(made) == 1, "one connection was made")

    r = w.run("wifi")
    check(f"wlan0: on {OPEN_NET}" in r.stdout.splitlines() and "joined on wlan0" in r.stdout,
          f"wifi shows the adapter on the MyChron network: {r.stdout!r}")

    r = w.run("wifi", "back")
    check(r.returncode == 0, f"wifi back, in a later run, goes back (status {r.returncode}, {r.stderr.strip()!r})")
    check(f"Left {OPEN_NET}; going back to {HOME_NET}." in r.stdout, f"it says so: {r.stdout.strip()!r}")
    check(w.on_now() == HOME_NET, "the adapter is on the home network again")
    check(not (made & set(w.connections())), "the connection made for the join is gone")
    r = w.run("wifi", "back")
    check(r.returncode == 0 and "nothing to go back from" in r.stdout, "a second wifi back has nothing to do")


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def headless_round(w, simulator):
    """--headless --join-wifi --save-new-to: the strongest MyChron network joined by itself, the
    logger found on it (the simulator, answering only once the join is activating), its sessions
    saved, and back to the home network, each step told on a line."""
    tcp, udp = free_port(), free_port(socket.SOCK_DGRAM)
    target = os.path.join(w.dir, "saved")
    env = dict(w.env, DURUZAV_IRIV_WIFI_FOR_LOCAL="1", DURUZAV_IRIV_KEEPALIVE_PORT=str(udp),
               DURUZAV_IRIV_TIMEOUT_MS="2000", DURUZAV_IRIV_ATTEMPTS="2", DURUZAV_IRIV_RETRY_DELAY_MS="10")
    before, asked = set(w.connections()), len(w.joins())
    p = subprocess.Popen([w.program, "--headless", "--join-wifi", "--save-new-to", target, "--port",
                          str(free_port()), "--device", f"127.0.0.1:{tcp}"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(l.rstrip("\n") for l in p.stdout), daemon=True)
    reader.start()
    sim = None
    try:
        active = w.wait_join(asked + 1)
        sim = subprocess.Popen([simulator, "--generate", "3", "--port", str(tcp), "--keepalive-port", str(udp),
                                "--stdin", "-q"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        w.activated(active)
        back = f"wifi: back on {HOME_NET}"
        until = time.monotonic() + WAIT
        while back not in lines and time.monotonic() < until and p.poll() is None:
            time.sleep(0.05)
    finally:
        if p.poll() is None:
            p.send_signal(signal.SIGINT)
        try:
            status = p.wait(WAIT)
        except subprocess.TimeoutExpired:
            p.kill()
            status = p.wait()
        reader.join(WAIT)
        err = p.stderr.read()
        if sim:
            sim.stdin.close()
            sim.wait(WAIT)
    check(status == 0, f"--headless --join-wifi ends with 0 on Ctrl-C (status {status}, {err.strip()[-300:]!r})")
    # The save is told once the round has gone back, with the way back in its note.
    wanted = [f"wifi: {OPEN_NET} is in range (signal 82 %)", f"wifi: joining {OPEN_NET}", f"wifi: joined {OPEN_NET}",
              "state: found: MyChron found at 127.0.0.1", f"wifi: back on {HOME_NET}", "save: saved 3, skipped 0",
              f"note: Saved 3 new sessions from {OPEN_NET}; back on {HOME_NET}."]
    told = [l for l in lines if not l.startswith(("state: downloading", "state: working"))]
    at = [told.index(l) if l in told else -1 for l in wanted]
    check(-1 not in at and at == sorted(at), f"the lines tell the round in order: {told}")
    saved = sorted(os.listdir(target)) if os.path.isdir(target) else []
    check(saved == ["a_0001.xrz", "a_0002.xrz", "a_0003.xrz"], f"the sessions are saved, no .part left: {saved}")
    settings, _, opts = settings_of(w.joins()[asked])
    check(bytes(settings["802-11-wireless"]["ssid"]) == OPEN_NET.encode() and opts.get("persist") == "volatile",
          "the join is the open MyChron network's, volatile")
    check(w.on_now() == HOME_NET and set(w.connections()) == before,
          "the adapter is back on the home network, the join's connection removed")


def password(w):
    fake, calls = password_box(w.dir, [WRONG, RIGHT])
    env = dict(w.env, PATH=fake + ":" + w.env.get("PATH", "/usr/bin:/bin"), DISPLAY=":99")

    p = w.start("-v", "wifi", "join", LOCKED_NET, env=env)
    first = w.wait_join(2)
    w.refused(first)
    second = w.wait_join(3)
    w.activated(second)
    out, err = p.communicate(timeout=WAIT)
    check(p.returncode == 0, f"a wrong then the right password joins (status {p.returncode}, {err.strip()!r})")
    check(f"{LOCKED_NET} did not accept the password." in err, "the wrong password is told")
    with open(calls) as f:
        asked = f.read().splitlines()
    check(len(asked) == 2 and all(a.startswith("--password") and LOCKED_NET in a for a in asked),
          f"the password box was shown twice, naming the network: {asked}")
    psks = [settings_of(c)[0]["802-11-wireless-security"]["psk"] for c in w.joins()[1:3]]
    check([str(x) for x in psks] == [WRONG, RIGHT], "each password went into the connection's secrets")
    check(all(str(settings_of(c)[0]["802-11-wireless-security"]["key-mgmt"]) == "wpa-psk" for c in w.joins()[1:3]),
          "as a WPA key")
    seen = out + err + "\n".join(asked)
    for root, _, files in os.walk(os.path.join(w.dir, "home")):
        for name in files:
            with open(os.path.join(root, name), errors="replace") as f:
                seen += f.read()
    check(WRONG not in seen and RIGHT not in seen,
          "no password is in the output, the log, the record or a command line")
    r = w.run("wifi", "back")
    check(r.returncode == 0 and w.on_now() == HOME_NET, "and wifi back goes home again")


def password_kde(w):
    """Under KDE the box is kdialog's, though zenity is installed too."""
    fake = os.path.join(w.dir, "bin")
    calls = os.path.join(w.dir, "kdialog-calls")
    kdialog = os.path.join(fake, "kdialog")
    with open(kdialog, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{calls}'\necho '{RIGHT}'\n")
    os.chmod(kdialog, stat.S_IRWXU)
    env = dict(w.env, PATH=fake + ":" + w.env.get("PATH", "/usr/bin:/bin"), DISPLAY=":99", XDG_CURRENT_DESKTOP="KDE")
    asked = len(w.joins())
    p = w.start("wifi", "join", LOCKED_NET, env=env)
    w.activated(w.wait_join(asked + 1))
    out, err = p.communicate(timeout=WAIT)
    with open(calls) as f:
        shown = f.read().splitlines()
    check(p.returncode == 0 and shown == [f"--title Ombrel Link --password The password of the Wi-Fi network {LOCKED_NET}:"],
          f"kdialog asks under KDE ({p.returncode}, {shown}, {err.strip()!r})")
    r = w.run("wifi", "back")
    check(r.returncode == 0 and w.on_now() == HOME_NET, "wifi back goes home")


def password_typed(w):
    """Without a display the password is read from standard input (a terminal, with echo off, for a person)."""
    asked = len(w.joins())
    p = subprocess.Popen([w.program, "wifi", "join", LOCKED_NET], env=w.env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    p.stdin.write(RIGHT + "\n")
    p.stdin.flush()
    active = w.wait_join(asked + 1)
    w.activated(active)
    out, err = p.communicate(timeout=WAIT)
    check(p.returncode == 0, f"a password typed on standard input joins (status {p.returncode}, {err.strip()!r})")
    check(err.startswith(f"The password of {LOCKED_NET}: "), f"after asking for it: {err!r}")
    check(str(settings_of(w.joins()[asked])[0]["802-11-wireless-security"]["psk"]) == RIGHT, "with that password")
    check(RIGHT not in out + err, "which is not shown")
    r = w.run("wifi", "join", LOCKED_NET)
    check(r.returncode == 0 and r.stdout == f"wlan0 is on {LOCKED_NET} already.\n",
          f"a join of the network it is on does nothing: {r.stdout!r}")
    r = w.run("wifi", "back")
    check(r.returncode == 0 and w.on_now() == HOME_NET, "wifi back goes home")
    r = w.run("wifi", "join", LOCKED_NET)  # standard input at its end: no password
    check(r.returncode == 1 and f"No password was given, so {LOCKED_NET} was not joined." in r.stderr,
          f"no password, no join ({r.returncode}, {r.stderr.strip()!r})")
    check(len(w.joins()) == asked + 1, "and nothing asked of NetworkManager")


def time_out(w):
    env = dict(w.env, DURUZAV_IRIV_WIFI_JOIN_MS="1500")
    before = set(w.connections())
    started = time.monotonic()
    r = w.run("wifi", "join", OPEN_NET, env=env)
    took = time.monotonic() - started
    check(r.returncode == 1, f"a join that never activates fails (status {r.returncode})")
    check(f"NetworkManager did not join {OPEN_NET} within 2 s. Join it from the computer's Wi-Fi menu, or try again."
          in r.stderr, f"and says so: {r.stderr.strip()!r}")
    check(took < WAIT, f"after the wait ({took:.1f} s)")
    check(set(w.connections()) == before, "the half-made connection is removed")
    check(w.on_now() == HOME_NET, "the adapter is back on the home network")


def switched_off(w):
    w.mock.SetProperty(MANAGER, NM, "WirelessEnabled", dbus.Boolean(False, variant_level=1))
    try:
        r = w.run("wifi")
        lines = r.stderr.splitlines()
        check(r.returncode == 1 and lines[:1] == ["This computer's Wi-Fi is switched off. Switch it on, then try again."],
              f"Wi-Fi switched off is told ({r.returncode}, {lines[:1]})")
    finally:
        w.mock.SetProperty(MANAGER, NM, "WirelessEnabled", dbus.Boolean(True, variant_level=1))


def usage(w):
    asked = len(w.joins())
    for args, line in [(["wifi", "scan"], "Unknown wifi command scan: it is join or back."),
                       (["wifi", "back", "now"], "Unexpected word now: wifi back takes no words after it."),
                       (["wifi", "join", "a", "b"], "Unexpected word b: wifi join takes one network name at most.")]:
        r = w.run(*args)
        check(r.returncode == 2 and r.stderr.startswith(line + "\n\nUsage:\n  ombrel-link wifi\n"),
              f"{' '.join(args)}: status 2 and the usage ({r.returncode}, {r.stderr[:80]!r})")
    check(len(w.joins()) == asked, "no usage mistake joined anything")


def not_in_range(w):
    r = w.run("wifi", "join", "AiM-MYC5-9999")
    check(r.returncode == 1 and "AiM-MYC5-9999 is not a MyChron network in range." in r.stderr,
          f"a MyChron network not in range is told (status {r.returncode}, {r.stderr.strip()!r})")
    check(len(w.mocked(w.dev).GetMethodCalls("RequestScan")) >= 1, "after asking for a fresh scan")


def without_nm(program):
    w = World(program, with_nm=False)
    try:
        # A join of an earlier run that NetworkManager has since gone from
        # under.
        record = os.path.join(w.env["XDG_CACHE_HOME"], "Ombrel Link", "wifi-joined.json")
        os.makedirs(os.path.dirname(record))
        with open(record, "w") as f:
            f.write('{"adapter": "/org/freedesktop/NetworkManager/Devices/wlan0", "network": "AiM-MYC5-1234", '
                    '"connection": "/org/freedesktop/NetworkManager/Settings/4", "previous": "", "previousName": ""}')
        for args in (["wifi"], ["wifi", "join"], ["wifi", "back"]):
            r = w.run(*args)
            lines = r.stderr.splitlines()
            check(r.returncode == 1 and r.stdout == "", f"{' '.join(args)} without NetworkManager: status 1")
            check(bool(lines) and lines[0] ==
                  "NetworkManager is not running, so Ombrel Link cannot switch this computer's Wi-Fi.",
                  f"one line says so: {lines[:1]}")
            check(any("join its network in your Wi-Fi settings" in l for l in lines[1:]),
                  "and how to join by hand")
        check(os.path.exists(record), "the record of the join is kept for a later wifi back")
    finally:
        w.close()


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--program", required=True)
    a.add_argument("--simulator", required=True)
    args = a.parse_args()
    if not shutil.which("dbus-daemon"):
        print("skipped: dbus-daemon is not installed")
        return 77
    w = World(args.program)
    try:
        list_and_join_and_back(w)
        password(w)
        password_kde(w)
        password_typed(w)
        time_out(w)
        not_in_range(w)
        switched_off(w)
        usage(w)
        headless_round(w, args.simulator)
    finally:
        w.close()
    without_nm(args.program)
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

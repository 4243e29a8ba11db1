#!/usr/bin/env python3
"""`ombrel-link wifi` against a stand-in NetworkManager.

A dbus-daemon of the test's own plays the system bus (DBUS_SYSTEM_BUS_ADDRESS
points the program at it); on it python3-dbusmock's networkmanager template
plays NetworkManager, with one Wi-Fi adapter (wlan0) on the home network
PitWifi and two MyChron networks in range: AiM-MYC5-1234 (open) and
"MyChron5 ID 0042" (a password). The template lacks AddAndActivateConnection2,
IPv4 configurations and staged states; the test adds the method, and plays
NetworkManager's side of each join itself: an address and ACTIVATED, a
refused password (DEACTIVATED with NO_SECRETS), or nothing at all. The
machine's own system bus and Wi-Fi are never asked anything. It checks:

- list: only the MyChron networks are listed, with signal and password; the
  home network shows only as the adapter's;
- join and back: the connection sent is volatile, never connects by itself
  and never takes the default route; `wifi back` in a later run goes back to
  PitWifi and forgets the connection;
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

    wifi_nm_check.py --program OMBREL_LINK

Exits 77 (skipped) when dbus-daemon, python3-dbus or python3-dbusmock is
missing.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import time

try:
    import dbus
    import dbusmock  # noqa: F401 (only its presence is checked here)
except ImportError as e:
    print(f"skipped: {e}")
    sys.exit(77)

NM = "org.freedesktop.NetworkManager"
MANAGER = "/org/freedesktop/NetworkManager"
DEVICE = NM + ".Device"
WIRELESS = NM + ".Device.Wireless"
ACTIVE = NM + ".Connection.Active"
IP4 = NM + ".IP4Config"
SETTINGS = NM + ".Settings"
MOCK = "org.freedesktop.DBus.Mock"
WAIT = 20.0  # seconds for anything the program is waiting on, on a loaded machine
HOME_NET, OPEN_NET, LOCKED_NET = "PitWifi", "AiM-MYC5-1234", "MyChron5 ID 0042"
WRONG, RIGHT = "not-the-one-7781", "right-one-5523"

# The method the template lacks: the connection is added as sent, and its
# activation starts (ACTIVATING); the test moves it on.
ADD_AND_ACTIVATE2 = textwrap.dedent("""\
    import uuid
    c = self.SettingsAddConnection(args[0])
    a = self.AddActiveConnection([args[1]], c, args[2], 'join' + uuid.uuid4().hex[:8], 1)
    ret = (dbus.ObjectPath(c), dbus.ObjectPath(a), dbus.Dictionary({}, signature='sv'))
""")

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


class World:
    """The private system bus, the stand-in NetworkManager and a scratch home."""

    def __init__(self, program, with_nm=True):
        self.program = program
        self.dir = tempfile.mkdtemp(prefix="ombrel-wifi-")
        bus_path = os.path.join(self.dir, "system_bus")
        conf = os.path.join(self.dir, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(path=bus_path))
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.env = self.home_env()
        self.nm = None
        self.bus = dbus.bus.BusConnection(self.address)
        if with_nm:
            self.start_nm()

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

    def start_nm(self):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.nm = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "networkmanager"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        until = time.monotonic() + WAIT
        while not self.bus.name_has_owner(NM):
            if time.monotonic() > until or self.nm.poll() is not None:
                raise RuntimeError("the stand-in NetworkManager did not start")
            time.sleep(0.05)
        self.mock = self.mocked(MANAGER)
        self.mock.AddMethod(NM, "AddAndActivateConnection2", "a{sa{sv}}ooa{sv}", "ooa{sv}", ADD_AND_ACTIVATE2)
        self.dev = self.mock.AddWiFiDevice("wlan0", "wlan0", dbus.UInt32(100))
        self.home_ap = self.mock.AddAccessPoint(self.dev, "home", HOME_NET, "00:11:22:33:44:55", 2, 2437, 54000,
                                                dbus.Byte(90), dbus.UInt32(0x100))
        self.open_ap = self.mock.AddAccessPoint(self.dev, "open", OPEN_NET, "00:11:22:33:44:66", 2, 2412, 54000,
                                                dbus.Byte(82), dbus.UInt32(0))
        self.locked_ap = self.mock.AddAccessPoint(self.dev, "locked", LOCKED_NET, "00:11:22:33:44:77", 2, 2462,
                                                  54000, dbus.Byte(40), dbus.UInt32(0x100))
        self.home_conn = self.mock.AddWiFiConnection(self.dev, "home", HOME_NET, "wpa-psk")
        self.mock.AddActiveConnection([self.dev], self.home_conn, self.home_ap, "home", dbus.UInt32(2))
        self.mocked(self.dev).AddProperty(WIRELESS, "ActiveAccessPoint", dbus.ObjectPath(self.home_ap))

    def mocked(self, path):
        return dbus.Interface(self.bus.get_object(NM, path), MOCK)

    def prop(self, path, iface, name):
        return self.bus.get_object(NM, path).Get(iface, name, dbus_interface="org.freedesktop.DBus.Properties")

    def run(self, *args, env=None, wait=WAIT):
        return subprocess.run([self.program, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=wait + 30)

    def start(self, *args, env=None):
        return subprocess.Popen([self.program, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def joins(self):
        return self.mock.GetMethodCalls("AddAndActivateConnection2")

    def wait_join(self, count):
        """The active connection of the count-th join, once it was asked for and is activating.

        The stand-in records a call before it runs it, so right after the count is reached the
        device may still be on the connection it had (the home network, which a refused join goes
        back to): the join's own connection is the one still activating."""
        until = time.monotonic() + WAIT
        while True:
            if len(self.joins()) >= count:
                active = str(self.prop(self.dev, DEVICE, "ActiveConnection"))
                if active != "/" and int(self.prop(active, ACTIVE, "State")) == 1:
                    return active
            if time.monotonic() > until:
                raise RuntimeError(f"join {count} was never asked for, or never began to activate")
            time.sleep(0.05)

    def activated(self, active):
        """NetworkManager's side of a join that works: an address, then ACTIVATED."""
        ip4 = "/org/freedesktop/NetworkManager/IP4Config/" + active.rsplit("/", 1)[1]
        address = dbus.Dictionary({"address": "10.0.0.2", "prefix": dbus.UInt32(16)}, signature="sv")
        self.mock.AddObject(ip4, IP4, {"AddressData": dbus.Array([address], signature="a{sv}")}, [])
        self.mocked(active).AddProperty(ACTIVE, "Ip4Config", dbus.ObjectPath(ip4))
        self.mock.SetProperty(active, ACTIVE, "State", dbus.UInt32(2, variant_level=1))
        self.mocked(active).EmitSignal(ACTIVE, "StateChanged", "uu", [dbus.UInt32(2), dbus.UInt32(1)])

    def refused(self, active):
        """A password the network refused: DEACTIVATED for want of secrets, and the connection removed."""
        reason = dbus.Struct((dbus.UInt32(120), dbus.UInt32(7)), signature="uu", variant_level=1)
        self.mock.SetProperty(self.dev, DEVICE, "StateReason", reason)
        self.mock.SetProperty(active, ACTIVE, "State", dbus.UInt32(4, variant_level=1))
        self.mocked(active).EmitSignal(ACTIVE, "StateChanged", "uu", [dbus.UInt32(4), dbus.UInt32(9)])
        self.mock.RemoveActiveConnection(self.dev, active)

    def connections(self):
        return [str(c) for c in self.prop(MANAGER + "/Settings", SETTINGS, "Connections")]

    def on_now(self):
        active = str(self.prop(self.dev, DEVICE, "ActiveConnection"))
        if active == "/":
            return None
        return str(self.prop(active, ACTIVE, "Id"))

    def close(self):
        for p in (self.nm, self.daemon):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def settings_of(call):
    """The settings, the device and the options of an AddAndActivateConnection2 call."""
    args = call[1]
    return args[0], str(args[1]), args[3]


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


def password(w):
    fake = os.path.join(w.dir, "bin")
    os.makedirs(fake)
    answers = os.path.join(w.dir, "answers")
    calls = os.path.join(w.dir, "zenity-calls")
    with open(answers, "w") as f:
        f.write(WRONG + "\n" + RIGHT + "\n")
    zenity = os.path.join(fake, "zenity")
    with open(zenity, "w") as f:
        f.write(textwrap.dedent(f"""\
            #!/bin/sh
            # A stand-in password box: records its arguments, answers the next line.
            printf '%s\\n' "$*" >> '{calls}'
            head -n 1 '{answers}'
            sed -i 1d '{answers}'
        """))
    os.chmod(zenity, stat.S_IRWXU)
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

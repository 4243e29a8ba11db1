#!/usr/bin/env python3
"""The real `ombrel-link tray` joining the logger's Wi-Fi.

The stand-ins of sni_host.py and tray_app_check.py (watcher, host,
notification service, file manager) on a private session bus, and the
stand-in NetworkManager of nm_standin.py on a private system bus: wlan0 on
the home network PitWifi. The logger simulator (mychron-sim on 127.0.0.1) is
started only once the program's join is activating, as a logger is reached
only on its own network; DURUZAV_IRIV_WIFI_FOR_LOCAL=1 has the program use
the stand-in's Wi-Fi for it. Each case runs in a scratch home. It checks:

- automatic round: with both automatic entries ticked in the settings file
  and no MyChron network in range, nothing is joined; once AiM-MYC5-1234
  comes into range the program joins it (volatile, never by itself, never
  the default route), finds the logger, saves its sessions byte for byte
  (no .part left), goes back to PitWifi (its connection activated again, the
  logger's dropped and removed), and one notification tells the whole round.
- from the menu: with the automatic join off, the state line and "Join
  AiM-MYC5-1234" show while it is in range and nothing is joined by itself;
  Join joins, "Back to PitWifi" shows while the join stands, and Back goes
  back.
- no password in the log: a network that needs one, joined from the menu
  with a stand-in zenity that answers a wrong then the right password; each
  reaches NetworkManager, and neither the program's output nor anything in
  its home holds either.

    tray_wifi_check.py --program OMBREL_LINK --simulator MYCHRON_SIM

Exits 77 (skipped) when dbus-run-session, dbus-daemon, python3-dbus,
python3-gi or python3-dbusmock is missing.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import types
import zlib

from sni_host import SKIP, Program, plain, run_checks
from tray_app_check import LOOK, QUIT, Home, TrayAppCheck, escaped, free_port, wrapped

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
try:
    from nm_standin import ACTIVE, HOME_NET, StandIn, password_box, settings_of
except ImportError as err:
    print("skipped: python3-dbus and python3-dbusmock are needed (%s)" % err)
    sys.exit(SKIP)

NETWORK = "AiM-MYC5-1234"
LOCKED = "MyChron5 ID 0042"
WRONG, RIGHT = "not-the-one-7781", "right-one-5523"
SESSIONS = ["a_0001.xrz", "a_0002.xrz", "a_0003.xrz"]
AUTO_JOIN = "Join the MyChron's Wi-Fi Automatically"


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--simulator", required=True)
    args = p.parse_args()
    args.icon_check = None
    args.site_host = "ombrel.app"
    return args


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_sessions(folder):
    """Sessions of several pieces each, as the logger keeps them (zlib); their bytes by name."""
    os.makedirs(folder)
    served = {}
    for i, name in enumerate(SESSIONS):
        data = zlib.compress(b"<hCNF>" + os.urandom(9000 + 4000 * i), 1)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        served[name] = data
    return served


class Logger(Program):
    """mychron-sim serving `folder` on the ports the program was given."""

    def __init__(self, path, folder, tcp, udp):
        super().__init__([path, "--dir", folder, "--port", str(tcp), "--keepalive-port", str(udp), "--stdin", "-q"],
                         stdin=subprocess.PIPE)

    def stop(self):
        self.proc.stdin.close()
        super().stop()


class TrayWifiCheck(TrayAppCheck):
    nm = logger = None  # the case's stand-in NetworkManager and logger

    def scenarios(self):
        return (self.automatic_round, self.from_the_menu, self.no_password_in_the_log)

    def run(self):
        if not shutil.which("dbus-daemon"):
            print("skipped: dbus-daemon is not installed")
            return SKIP
        return super().run()

    def scenario(self, steps):
        try:
            super().scenario(steps)
        finally:
            if self.logger:
                self.logger.stop()
            if self.nm:
                self.nm.close()
            self.logger = self.nm = None

    # ---- the world ----

    def world(self, settings, env=None):
        """A home with `settings`, NetworkManager with wlan0 on PitWifi, and the program started."""
        home = Home(self.scratch)
        with open(os.path.join(home.config, "Ombrel Link", "settings"), "w") as f:
            f.write(settings)
        bus = tempfile.mkdtemp(prefix="system-bus-", dir=self.scratch)
        self.nm = StandIn(bus)
        self.nm.start_nm()
        self.logger_dir = os.path.join(bus, "logger")
        self.served = write_sessions(self.logger_dir)
        self.ports = types.SimpleNamespace(tcp=free_port(), udp=free_udp_port())
        run_env = home.env(self.ports)
        run_env.update(DBUS_SYSTEM_BUS_ADDRESS=self.nm.address, DURUZAV_IRIV_WIFI_FOR_LOCAL="1")
        run_env.update(env or {})
        return home, run_env

    def start_program(self, env, *options):
        self.program = Program([self.args.program, *options, "tray", "--port", str(free_port()), "--device",
                                "127.0.0.1:%d" % self.ports.tcp], env=env)
        return self.registered_item() is not None

    def logger_on_its_network(self, active):
        """The join is activating: the logger answers from now on, and NetworkManager says joined."""
        self.logger = Logger(self.args.simulator, self.logger_dir, self.ports.tcp, self.ports.udp)
        self.nm.activated(active)

    # ---- what the menu shows ----

    def row(self, label):
        """The properties of the menu row shown with this label, or None."""
        _, rows = self.layout()
        return next((props for _, props in rows if props.get("label") == escaped(label)), None)

    def shows(self, label, enabled=True):
        props = self.row(label)
        return props is not None and props.get("visible") is True and props.get("enabled") is enabled

    def hidden(self, label):
        props = self.row(label)
        return props is None or props.get("visible") is False

    def lines(self):
        _, rows = self.layout()
        return [props.get("label", "").replace("__", "_") for _, props in rows[:8] if props.get("visible")]

    def joined_and_sent(self, what):
        """Checks the one join the program sent: the logger's network, never kept, never by itself,
        never the default route; its active connection."""
        active = self.nm.wait_join(1, LOOK)
        settings, device, opts = settings_of(self.nm.joins()[0])
        self.check(device == self.nm.dev, "%s: the join was asked on %s, not wlan0" % (what, device))
        self.check(bytes(settings["802-11-wireless"]["ssid"]) == NETWORK.encode(),
                   "%s: the join was for %r" % (what, bytes(settings["802-11-wireless"]["ssid"])))
        self.check(opts.get("persist") == "volatile", "%s: the connection is not volatile: %r" % (what, opts))
        self.check("autoconnect" in settings["connection"] and not settings["connection"]["autoconnect"],
                   "%s: the connection may connect by itself: %r" % (what, settings["connection"]))
        self.check(bool(settings["ipv4"].get("never-default")) and bool(settings["ipv6"].get("never-default")),
                   "%s: the connection may take the default route" % what)
        return active, str(self.nm.prop(active, ACTIVE, "Connection"))

    def went_back(self, active, made, what):
        """PitWifi's connection activated again; the logger's deactivated and removed."""
        self.check(self.wait_for(lambda: self.nm.on_now() == HOME_NET, LOOK),
                   "%s: wlan0 is on %r, not back on %s" % (what, self.nm.on_now(), HOME_NET))
        self.check(self.wait_for(lambda: made not in self.nm.connections()),
                   "%s: the logger's connection %s was not removed" % (what, made))
        dropped = [str(c[1][0]) for c in self.nm.calls("DeactivateConnection")]
        self.check(active in dropped, "%s: %s was never deactivated (%r)" % (what, active, dropped))
        again = [str(c[1][0]) for c in self.nm.calls("ActivateConnection")]
        self.check(again[-1:] == [self.nm.home_conn], "%s: activated again %r, not %s" % (
            what, again, self.nm.home_conn))

    # ---- the cases ----

    def automatic_round(self):
        home, env = self.world("save-new-sessions-automatically=on\njoin-wifi-automatically=on\n")
        self.notified = []
        conn, obj = self.start_notifications()
        try:
            self.start_watcher()
            if not self.start_program(env):
                return
            # The Wi-Fi read once: the ticked entry shows; nothing to join yet.
            if not self.check(self.wait_for(lambda: self.shows(AUTO_JOIN), LOOK), "the automatic join never showed"):
                return
            self.check(plain(self.menu.GetProperty(self.id_of(AUTO_JOIN), "toggle-state")) == 1,
                       "%s is not ticked" % AUTO_JOIN)
            self.spin(2.5)  # a look or more at a Wi-Fi with no MyChron network
            self.check(self.nm.joins() == [] and self.hidden("Join " + NETWORK),
                       "something was joined with no MyChron network in range: %r" % self.nm.joins())

            self.nm.add_access_point("logger", NETWORK, "00:11:22:33:44:66", 82)
            active, made = self.joined_and_sent("automatic round")
            self.logger_on_its_network(active)

            def round_told():
                return home.saved() == SESSIONS and self.notified

            self.check(self.wait_for(round_told, LOOK),
                       "the round: %r in %s, notified %r, wlan0 on %r" % (home.saved(), home.folder, self.notified,
                                                                          self.nm.on_now()))
            # Exactly the sessions, so no .part is left either.
            for name in home.saved():
                with open(os.path.join(home.folder, name), "rb") as f:
                    self.check(f.read() == self.served[name], "%s was not saved as the logger served it" % name)
            self.went_back(active, made, "automatic round")
            sentence = "Saved %d new sessions from %s; back on %s." % (len(SESSIONS), NETWORK, HOME_NET)
            self.spin(2.0)  # a second notification would come now
            self.check(self.notified == ["Sessions saved|%s|default,Show" % sentence],
                       "the round's notifications were %r" % self.notified)
            self.check(self.wait_for(lambda: sentence in " ".join(self.lines())),
                       "the menu does not say %r: %r" % (sentence, self.lines()))
            self.check(len(self.nm.joins()) == 1, "joined again after going back: %r" % self.nm.joins())
            self.quit_within(QUIT, "automatic round")
        finally:
            obj.remove_from_connection()
            conn.close()

    def from_the_menu(self):
        home, env = self.world("save-new-sessions-automatically=off\njoin-wifi-automatically=off\n")
        self.nm.add_access_point("logger", NETWORK, "00:11:22:33:44:66", 82)
        self.start_watcher()
        if not self.start_program(env):
            return
        join, back = "Join " + NETWORK, "Back to " + HOME_NET
        if not self.check(self.wait_for(lambda: self.shows(join), LOOK), "no %r in the menu: %r" % (
                join, self.layout()[1])):
            return
        detail = "%s is in range: choose Join %s to download." % (NETWORK, NETWORK)
        # The first look for the logger may end after the first look at the Wi-Fi.
        self.check(self.wait_for(lambda: self.lines() == ["Waiting for a MyChron"] + wrapped(detail), LOOK),
                   "the state lines are %r" % self.lines())
        self.check(self.shows(AUTO_JOIN) and plain(self.menu.GetProperty(self.id_of(AUTO_JOIN), "toggle-state")) == 0,
                   "%s is not shown unticked" % AUTO_JOIN)
        self.check(self.hidden(back), "%r shows before a join" % back)
        self.spin(2.5)  # a look or more: unticked, nothing is joined by itself
        self.check(self.nm.joins() == [], "joined without a click: %r" % self.nm.joins())

        self.click(join)
        active, made = self.joined_and_sent("from the menu")
        self.logger_on_its_network(active)
        self.check(self.wait_for(lambda: self.shows(back), LOOK), "no %r while joined: %r" % (back, self.layout()[1]))
        self.check(self.hidden(join), "%r still shows while joined" % join)
        self.check(self.wait_headline("MyChron found at 127.0.0.1"), "the logger was not found once joined")
        self.check(home.saved() == [], "unticked, sessions were saved: %r" % home.saved())

        self.click(back)
        self.went_back(active, made, "from the menu")
        self.check(self.wait_for(lambda: self.hidden(back) and self.shows(join), LOOK),
                   "after Back the menu shows %r" % [(p.get("label"), p.get("visible")) for _, p in self.layout()[1]])
        self.check(len(self.nm.joins()) == 1, "joined again after Back: %r" % self.nm.joins())
        self.quit_within(QUIT, "from the menu")

    def no_password_in_the_log(self):
        fake, calls = password_box(self.scratch, [WRONG, RIGHT])
        home, env = self.world("join-wifi-automatically=off\n",
                               {"PATH": fake + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": ":99"})
        self.nm.add_access_point("locked", LOCKED, "00:11:22:33:44:77", 70, secured=True, frequency=2462)
        self.start_watcher()
        if not self.start_program(env, "-v"):
            return
        join = "Join " + LOCKED
        if not self.check(self.wait_for(lambda: self.shows(join), LOOK), "no %r in the menu" % join):
            return
        self.click(join)
        self.nm.refused(self.nm.wait_join(1, LOOK))
        self.nm.activated(self.nm.wait_join(2, LOOK))
        self.check(self.wait_for(lambda: self.shows("Back to " + HOME_NET), LOOK),
                   "a wrong then the right password did not join")
        sent = [str(settings_of(c)[0]["802-11-wireless-security"]["psk"]) for c in self.nm.joins()]
        self.check(sent == [WRONG, RIGHT], "NetworkManager was given %d passwords, not the two typed" % len(sent))
        with open(calls) as f:
            asked = f.read().splitlines()
        self.check(len(asked) == 2 and all(a.startswith("--password") and LOCKED in a for a in asked),
                   "the password box was shown %r" % asked)
        self.quit_within(QUIT, "no password in the log")
        self.program.drained()
        seen = "\n".join(self.program.output() + self.program.stderr())
        for root, _, files in os.walk(home.root):
            for name in files:
                with open(os.path.join(root, name), errors="replace") as f:
                    seen += f.read()
        self.check(any("[wifi]" in line for line in home.log_lines()), "the log has no Wi-Fi lines at all")
        self.check(WRONG not in seen and RIGHT not in seen, "a password is in the program's output or its home")


if __name__ == "__main__":
    sys.exit(run_checks(__file__, parse(), TrayWifiCheck))

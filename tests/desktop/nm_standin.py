"""A stand-in NetworkManager for the Linux Wi-Fi's tests, on python3-dbus.

A dbus-daemon of the test's own plays the system bus (the program is pointed
at it with DBUS_SYSTEM_BUS_ADDRESS); on it python3-dbusmock's networkmanager
template plays NetworkManager, with one Wi-Fi adapter (wlan0) on the home
network PitWifi. The template lacks AddAndActivateConnection2, IPv4
configurations and staged states: the method is added here, and the test
plays NetworkManager's side of each join with activated() (an address, then
ACTIVATED) or refused() (DEACTIVATED for want of secrets). The machine's own
system bus and Wi-Fi are never asked anything.

    nm = StandIn(scratch_dir)           # the private system bus
    nm.start_nm()                       # NetworkManager, wlan0 on PitWifi
    nm.add_access_point("open", "AiM-MYC5-1234", "00:11:22:33:44:66", 82)
    active = nm.wait_join(1)            # the program's first join, activating
    nm.activated(active)
    settings, device, options = settings_of(nm.joins()[0])
    nm.close()

Run as `nm_standin.py --serve FOLDER NETWORK...` it is the stand-in and nothing
else, for pictures of the tray (scripts/tray-screenshot.sh --wifi).

Importing it raises ImportError when python3-dbus or python3-dbusmock is
missing; the scripts skip (77) on that.
"""
import importlib.util
import os
import stat
import subprocess
import sys
import textwrap
import time

import dbus

# Only looked for: dbusmock runs in a process of its own, and importing it
# here would patch python3-dbus's method lookup for the test's own services.
if importlib.util.find_spec("dbusmock") is None:
    raise ImportError("No module named 'dbusmock' (Debian's python3-dbusmock)")

NM = "org.freedesktop.NetworkManager"
MANAGER = "/org/freedesktop/NetworkManager"
DEVICE = NM + ".Device"
WIRELESS = NM + ".Device.Wireless"
ACTIVE = NM + ".Connection.Active"
IP4 = NM + ".IP4Config"
SETTINGS = NM + ".Settings"
MOCK = "org.freedesktop.DBus.Mock"
WAIT = 20.0  # seconds for anything the program is waiting on, on a loaded machine
HOME_NET = "PitWifi"
ACTIVATING, ACTIVATED, DEACTIVATED = 1, 2, 4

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


def settings_of(call):
    """The settings, the device and the options of an AddAndActivateConnection2 call."""
    args = call[1]
    return args[0], str(args[1]), args[3]


def password_box(folder, answers):
    """A stand-in zenity in folder/bin that records its arguments and answers `answers`, one a call.

    Returns the folder to put first on PATH and the file of its calls (one line of arguments a call)."""
    fake = os.path.join(folder, "bin")
    os.makedirs(fake)
    given, calls = os.path.join(folder, "answers"), os.path.join(folder, "zenity-calls")
    with open(given, "w") as f:
        f.write("".join(a + "\n" for a in answers))
    zenity = os.path.join(fake, "zenity")
    with open(zenity, "w") as f:
        f.write(textwrap.dedent(f"""\
            #!/bin/sh
            # A stand-in password box: records its arguments, answers the next line.
            printf '%s\\n' "$*" >> '{calls}'
            head -n 1 '{given}'
            sed -i 1d '{given}'
        """))
    os.chmod(zenity, stat.S_IRWXU)
    return fake, calls


class StandIn:
    """The private system bus in `folder`, and NetworkManager on it once start_nm() is called."""

    def __init__(self, folder):
        bus_path = os.path.join(folder, "system_bus")
        conf = os.path.join(folder, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(path=bus_path))
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the private system bus did not start")
        self.nm = None
        self.bus = dbus.bus.BusConnection(self.address)

    def start_nm(self):
        """NetworkManager with wlan0 on PitWifi (WPA, signal 90), nothing else in range."""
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
        self.home_ap = self.add_access_point("home", HOME_NET, "00:11:22:33:44:55", 90, secured=True,
                                             frequency=2437)
        self.home_conn = self.mock.AddWiFiConnection(self.dev, "home", HOME_NET, "wpa-psk")
        self.mock.AddActiveConnection([self.dev], self.home_conn, self.home_ap, "home", dbus.UInt32(ACTIVATED))
        self.mocked(self.dev).AddProperty(WIRELESS, "ActiveAccessPoint", dbus.ObjectPath(self.home_ap))

    def add_access_point(self, key, ssid, mac, strength, secured=False, frequency=2412):
        """A network coming into range on wlan0; its object path."""
        return self.mock.AddAccessPoint(self.dev, key, ssid, mac, 2, frequency, 54000, dbus.Byte(strength),
                                        dbus.UInt32(0x100 if secured else 0))

    def mocked(self, path):
        return dbus.Interface(self.bus.get_object(NM, path), MOCK)

    def prop(self, path, iface, name):
        return self.bus.get_object(NM, path).Get(iface, name, dbus_interface="org.freedesktop.DBus.Properties")

    def joins(self):
        """Every AddAndActivateConnection2 the program sent, oldest first."""
        return self.mock.GetMethodCalls("AddAndActivateConnection2")

    def calls(self, method):
        return self.mock.GetMethodCalls(method)

    def wait_join(self, count, wait=WAIT):
        """The active connection of the count-th join, once it was asked for and is activating.

        The stand-in records a call before it runs it, so right after the count is reached the
        device may still be on the connection it had (the home network, which a refused join goes
        back to): the join's own connection is the one still activating."""
        until = time.monotonic() + wait
        while True:
            if len(self.joins()) >= count:
                active = str(self.prop(self.dev, DEVICE, "ActiveConnection"))
                if active != "/" and int(self.prop(active, ACTIVE, "State")) == ACTIVATING:
                    return active
            if time.monotonic() > until:
                raise RuntimeError(f"join {count} was never asked for, or never began to activate")
            time.sleep(0.05)

    def activated(self, active, address="10.0.0.2", prefix=16):
        """NetworkManager's side of a join that works: an address on the logger's network, then ACTIVATED."""
        ip4 = "/org/freedesktop/NetworkManager/IP4Config/" + active.rsplit("/", 1)[1]
        data = dbus.Dictionary({"address": address, "prefix": dbus.UInt32(prefix)}, signature="sv")
        self.mock.AddObject(ip4, IP4, {"AddressData": dbus.Array([data], signature="a{sv}")}, [])
        self.mocked(active).AddProperty(ACTIVE, "Ip4Config", dbus.ObjectPath(ip4))
        self.mock.SetProperty(active, ACTIVE, "State", dbus.UInt32(ACTIVATED, variant_level=1))
        self.mocked(active).EmitSignal(ACTIVE, "StateChanged", "uu", [dbus.UInt32(ACTIVATED), dbus.UInt32(1)])

    def refused(self, active):
        """A password the network refused: DEACTIVATED for want of secrets, and the connection removed."""
        reason = dbus.Struct((dbus.UInt32(120), dbus.UInt32(7)), signature="uu", variant_level=1)
        self.mock.SetProperty(self.dev, DEVICE, "StateReason", reason)
        self.mock.SetProperty(active, ACTIVE, "State", dbus.UInt32(DEACTIVATED, variant_level=1))
        self.mocked(active).EmitSignal(ACTIVE, "StateChanged", "uu", [dbus.UInt32(DEACTIVATED), dbus.UInt32(9)])
        self.mock.RemoveActiveConnection(self.dev, active)

    def connections(self):
        return [str(c) for c in self.prop(MANAGER + "/Settings", SETTINGS, "Connections")]

    def on_now(self):
        """The name (Id) of the connection wlan0 is on, or None."""
        active = str(self.prop(self.dev, DEVICE, "ActiveConnection"))
        if active == "/":
            return None
        try:
            return str(self.prop(active, ACTIVE, "Id"))
        except dbus.exceptions.DBusException:
            return None  # removed since, while the program goes back

    def close(self):
        for p in (self.nm, self.daemon):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def serve(folder, names):
    """The stand-in on a system bus of its own in `folder`, with wlan0 on PitWifi and the open
    networks `names` in range, for pictures of the program's Wi-Fi entries: prints
    "system-bus ADDRESS" once it is up, and ends when standard input closes."""
    nm = StandIn(folder)
    try:
        nm.start_nm()
        for i, name in enumerate(names):
            nm.add_access_point("mychron%d" % i, name, "00:11:22:33:44:%02x" % (0x66 + i), 82 - 10 * i)
        print("system-bus", nm.address, flush=True)
        sys.stdin.read()
    finally:
        nm.close()
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--serve":
        print("usage: nm_standin.py --serve FOLDER NETWORK... (ends when standard input closes)", file=sys.stderr)
        sys.exit(2)
    sys.exit(serve(sys.argv[2], sys.argv[3:]))

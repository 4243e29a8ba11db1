"""A stand-in notification area for the Linux tray's tests, on python3-dbus.

What a panel does with a StatusNotifierItem, written here so that the tests
see the bolt and its menu through eyes that are not ours: a watcher that
takes registrations, a host that reads the item's properties and its D-Bus
menu and sends clicks, and a program runner that gathers a child's output
lines as they come. Also the step every script takes first: starting itself
again on a private session bus (dbus-run-session), or skipping (77) when
dbus-run-session, python3-dbus or python3-gi is missing.

Run as a program on a session bus, it is a notification area and nothing
else, for benchmarks: it shows every item that registers as a panel would
(reads its properties, its pictures and its menu, and again whenever the
item says they changed), prints "registered SERVICE" for each, and ends when
its standard input closes:

    sni_host.py --serve
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import threading
import time

SKIP = 77
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"
KINDS = ["idle", "found", "working", "failed"]
SIZES = [16, 22, 24, 32, 48]
WAIT = 5.0  # seconds for anything the program does on its own


def on_private_bus(script, argv):
    """None when this process already runs on its private bus with what it
    needs; otherwise the exit status of the run (started again under
    dbus-run-session) or SKIP."""
    try:
        import dbus  # noqa: F401
        import dbus.mainloop.glib  # noqa: F401
        from gi.repository import GLib  # noqa: F401
    except ImportError as err:
        print("skipped: python3-dbus and python3-gi are needed (%s); scripts/install-deps.sh test installs them" % err)
        return SKIP
    if os.environ.get("OMBREL_TRAY_BUS") == "private":
        return None
    runner = shutil.which("dbus-run-session")
    if not runner:
        print("skipped: dbus-run-session is missing (Debian's dbus-daemon package)")
        return SKIP
    env = dict(os.environ, OMBREL_TRAY_BUS="private")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return subprocess.call([runner, "--", sys.executable, os.path.abspath(script)] + argv, env=env)


def run_checks(script, args, checks):
    """Runs checks(args).run() on a private bus; its exit status."""
    restarted = on_private_bus(script, sys.argv[1:])
    if restarted is not None:
        return restarted
    return checks(args).run()


def load_drawing(path):
    found = importlib.util.spec_from_file_location("png_check", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.draw


def argb(rgba):
    out = bytearray(len(rgba))
    out[0::4], out[1::4], out[2::4], out[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
    return bytes(out)


def plain(value):
    """A dbus-python value as plain Python values."""
    import dbus
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (int,)):
        return int(value)
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value)
    if isinstance(value, dbus.Dictionary):
        return {plain(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class Program:
    """A child program with its output lines gathered as they come."""

    def __init__(self, argv, env=None, stdin=subprocess.DEVNULL):
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     bufsize=1, env=env)
        self.lines, self.errors = [], []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._gather, args=(stream, into), daemon=True)
                        for stream, into in ((self.proc.stdout, self.lines), (self.proc.stderr, self.errors))]
        for reader in self.readers:
            reader.start()

    def _gather(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def stderr(self):
        with self.lock:
            return list(self.errors)

    def count(self, prefix):
        return sum(1 for line in self.output() if line.startswith(prefix))

    def drained(self):
        """Waits until every line of the ended program has been read."""
        for reader in self.readers:
            reader.join(timeout=WAIT)

    def ended_within(self, seconds):
        """The exit status, or None when it still runs after `seconds`."""
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.drained()


class Host:
    """The watcher and the host, and the checks' tally. The item under test is
    chosen with use_item; the menu and icon checks read it."""

    def __init__(self, icon_check=None):
        import dbus
        import dbus.mainloop.glib
        from gi.repository import GLib
        self.dbus = dbus
        self.context = GLib.MainContext.default()
        self.mainloop = dbus.mainloop.glib.DBusGMainLoop()
        self.address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.draw = load_drawing(icon_check) if icon_check else None
        self.faults = []
        self.checks = 0
        self.signals = []  # (member, args) of the item's and the menu's signals
        self.registrations = []  # (service, sender, watcher) as the watchers were told
        self.watcher = None
        self.on_registered = None  # called with each service that registers, from the main loop
        self.host = self.connect()
        for interface in (ITEM, MENU):
            self.host.add_signal_receiver(self.on_signal, dbus_interface=interface, member_keyword="member")

    def check(self, ok, what):
        self.checks += 1
        if not ok:
            self.faults.append(what)
            print("FAIL:", what)
        return ok

    def summary(self):
        for fault in self.faults:
            print("FAIL:", fault)
        print("%d passed, %d failed" % (self.checks - len(self.faults), len(self.faults)))
        return 1 if self.faults else 0

    def spin(self, seconds=0.0):
        until = time.monotonic() + seconds
        while True:
            while self.context.iteration(False):
                pass
            if time.monotonic() >= until:
                return
            time.sleep(0.005)

    def wait_for(self, condition, seconds=WAIT):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            self.spin()
            if condition():
                return True
            time.sleep(0.005)
        return condition()

    def connect(self):
        return self.dbus.bus.BusConnection(self.address, mainloop=self.mainloop)

    def own(self, conn, name):
        dbus = self.dbus
        if conn.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            raise RuntimeError("could not own " + name)

    def start_watcher(self):
        import dbus.service as service
        from gi.repository import GLib
        conn = self.connect()
        host = self

        class Watcher(service.Object):
            @service.method(WATCHER, in_signature="s", sender_keyword="sender")
            def RegisterStatusNotifierItem(self, name, sender=None):
                host.registrations.append((str(name), str(sender), conn.get_unique_name()))
                self.StatusNotifierItemRegistered(name)
                if host.on_registered:
                    GLib.idle_add(lambda: host.on_registered(str(name)) and False)

            @service.method(WATCHER, in_signature="s")
            def RegisterStatusNotifierHost(self, name):
                pass

            @service.signal(WATCHER, signature="s")
            def StatusNotifierItemRegistered(self, name):
                pass

        obj = Watcher(conn, "/StatusNotifierWatcher")
        self.own(conn, WATCHER)
        self.watcher = (conn, obj)
        return conn.get_unique_name()

    def stop_watcher(self):
        conn, obj = self.watcher
        obj.remove_from_connection()
        conn.close()
        self.watcher = None

    def use_item(self, service):
        """Reads the item that registered as `service` from now on; returns
        its properties."""
        dbus = self.dbus
        item = self.host.get_object(service, "/StatusNotifierItem", introspect=False)
        self.item_props = dbus.Interface(item, PROPS)
        self.item = dbus.Interface(item, ITEM)
        props = plain(self.item_props.GetAll(ITEM))
        self.menu_object = self.host.get_object(service, props.get("Menu", "/MenuBar"), introspect=False)
        self.menu = dbus.Interface(self.menu_object, MENU)
        return props

    def call_fails(self, call, error, what):
        try:
            call()
        except self.dbus.exceptions.DBusException as err:
            self.check(err.get_dbus_name() == error, "%s: error %s (%s), expected %s" % (
                what, err.get_dbus_name(), err.get_dbus_message(), error))
            return
        self.check(False, "%s: answered, expected the error %s" % (what, error))

    def on_signal(self, *args, member=None):
        self.signals.append((str(member), [plain(a) for a in args]))

    def signalled(self, member, since):
        return [args for m, args in self.signals[since:] if m == member]

    # ---- what the host reads ----

    def layout(self):
        revision, (root, props, children) = self.menu.GetLayout(0, -1, self.dbus.Array([], signature="s"),
                                                                signature="iias")
        rows = []
        for child in children:
            cid, cprops, grandchildren = child
            rows.append((int(cid), plain(cprops)))
            self.check(len(grandchildren) == 0, "item %d has children" % cid)
        self.check(int(root) == 0 and plain(props) == {"children-display": "submenu"},
                   "the menu's root is %d %r" % (root, plain(props)))
        return int(revision), rows

    def id_of(self, label):
        """The id of the menu item with this label (as the menu shows it)."""
        _, rows = self.layout()
        return next((rid for rid, props in rows if props.get("label") == label), None)

    def click(self, label, group=False):
        """Clicks the item with this label, as Event or as EventGroup."""
        dbus = self.dbus
        rid = self.id_of(label)
        if not self.check(rid is not None, "no menu item is labelled %r" % label):
            return
        if group:
            errors = self.menu.EventGroup([(rid, "clicked", dbus.String("", variant_level=1), 0)],
                                          signature="a(isvu)")
            self.check(list(errors) == [], "EventGroup on %r reported %r" % (label, list(errors)))
        else:
            self.menu.Event(rid, "clicked", dbus.Int32(0, variant_level=1), 0, signature="isvu")

    def pixmaps(self):
        return [(int(w), int(h), bytes(data)) for w, h, data in
                self.item_props.Get(ITEM, "IconPixmap")]

    def icon_is(self, kind):
        got = self.pixmaps()
        return [(w, h) for w, h, _ in got] == [(n, n) for n in SIZES] and all(
            data == argb(self.draw(kind, w)) for w, h, data in got)

    def check_icon(self, kind):
        got = self.pixmaps()
        self.check([(w, h) for w, h, _ in got] == [(n, n) for n in SIZES],
                   "%s icon sizes %r, expected %r" % (kind, [(w, h) for w, h, _ in got], SIZES))
        for w, h, data in got:
            want = argb(self.draw(kind, w))
            if data != want:
                at = next(i for i in range(0, len(want), 4) if data[i:i + 4] != want[i:i + 4]) if len(
                    data) == len(want) else 0
                self.check(False, "%s icon at %d px: pixel (%d, %d) is %s, the bolt has %s (ARGB)" % (
                    kind, w, at // 4 % w, at // 4 // w, tuple(data[at:at + 4]), tuple(want[at:at + 4])))
            else:
                self.check(True, "")

    def expect_menu(self, model, what):
        """model: list of rows (label or None for a separator, visible, enabled, checked or None)."""
        _, rows = self.layout()
        self.check([rid for rid, _ in rows] == list(range(1, len(model) + 1)),
                   "%s: menu ids %r" % (what, [rid for rid, _ in rows]))
        for (rid, props), (label, visible, enabled, checked) in zip(rows, model):
            if label is None:
                want = {"type": "separator", "visible": visible}
            else:
                want = {"label": label, "enabled": enabled, "visible": visible}
                if checked is not None:
                    want.update({"toggle-type": "checkmark", "toggle-state": 1 if checked else 0})
            props.pop("accessible-desc", None)
            self.check(props == want, "%s: item %d is %r, expected %r" % (what, rid, props, want))
        self.check(len(rows) == len(model), "%s: %d rows, expected %d" % (what, len(rows), len(model)))


def serve():
    """A watcher and host that keep every registered item on display."""
    from gi.repository import GLib
    host = Host()
    loop = GLib.MainLoop()
    owners = {}  # the items on display: service -> the connection that registered it
    shown = {}  # service -> what was read of it

    def show(service):
        try:
            props = host.use_item(service)
            shown[service] = (props, host.pixmaps(), host.layout())
        except host.dbus.exceptions.DBusException as err:
            print("could not read %s: %s" % (service, err.get_dbus_message()), flush=True)
            owners.pop(service, None)  # gone: a panel drops it too
            shown.pop(service, None)

    def on_change(*args, member=None, sender=None):
        for service, owner in list(owners.items()):
            if owner == sender:
                show(service)

    def on_registered(service):
        print("registered", service, flush=True)
        owners[service] = next(sender for name, sender, _ in reversed(host.registrations) if name == service)
        show(service)

    host.on_registered = on_registered
    for interface in (ITEM, MENU):
        host.host.add_signal_receiver(on_change, dbus_interface=interface, member_keyword="member",
                                      sender_keyword="sender")
    host.start_watcher()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      lambda *unused: loop.quit() or False)
    print("serving", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    if sys.argv[1:] != ["--serve"]:
        print("usage: sni_host.py --serve (on a session bus; ends when standard input closes)", file=sys.stderr)
        sys.exit(2)
    sys.exit(serve())

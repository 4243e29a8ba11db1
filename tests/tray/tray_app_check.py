#!/usr/bin/env python3
"""The real `ombrel-link tray` against a notification area that is not ours.

On a private session bus (the script starts itself again under
dbus-run-session), the stand-in watcher and host of sni_host.py and a
stand-in file manager (org.freedesktop.FileManager1, recording ShowItems)
run the built program in front of the logger simulator (mychron-sim on
127.0.0.1), each run in a scratch home of its own (Downloads, config,
cache, autostart and runtime folders all inside it, the greeting marked as
shown, no display). They check:

- found: the item registers, the bolt's pixels, the tooltip and the whole
  menu of a found logger; "Save New Sessions to Downloads" clicked as Event
  saves the sessions into the XDG Downloads folder's MyChron (whole zlib
  files, no .part left) and the file manager is asked to show the last one;
  clicked again as EventGroup after one file was deleted, it saves that one
  again and shows it; Quit ends the program with status 0 within 1 s.
- automatic save: with Save New Sessions Automatically ticked in the
  settings file, the sessions land without a click, a stand-in notification
  service is asked once (with the Show action), and its click has the file
  manager show the last session.
- downloading: a save in progress from a slow logger greys Save and Check,
  shows Stop Download and the green dot; a site request waits for the
  logger meanwhile; Quit still ends the program with 0 within 1 s, and no
  half-saved file has its final name.
- bridge failed: with the bridge's port taken, Try Again shows, Check is
  greyed and the bolt has its red dot; Quit ends it with 0.
- two copies: a second copy started while the first runs with a log of
  3 MB leaves that log whole (the first copy's descriptor never points at a
  deleted file), appends its own dated line, and tells, with a watcher and
  without one, whether the bolt can be seen at all.
- no notification area (a bus, no watcher) and no session bus at all: the
  program says so on standard error, runs on with the bridge answering
  /status, writes the headless mode's state lines into its log, and ends with
  0 on SIGINT and SIGTERM.

    tray_app_check.py --program OMBREL_LINK --simulator MYCHRON_SIM --icon-check PNG_CHECK_PY [--site-host HOST]

Exits 77 (skipped) when dbus-run-session or python3-dbus is missing.
"""
import argparse
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import urllib.parse
import zlib

from sni_host import ITEM, WAIT, Host, Program, plain, run_checks

LOOK = 30.0  # seconds for the program to find the logger and to save, on a loaded machine
QUIT = 1.0  # seconds Quit may take
WRAP = 52  # characters per text line of the menu
SESSIONS = ["a_0001.xrz", "a_0002.xrz", "a_0003.xrz"]


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--simulator", required=True)
    p.add_argument("--icon-check", required=True)
    p.add_argument("--site-host", default="ombrel.app")
    return p.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def escaped(title):
    """A title as the D-Bus menu shows it: "_" doubled."""
    return title.replace("_", "__")


def wrapped(text):
    return textwrap.wrap(text, WRAP, break_long_words=False, break_on_hyphens=False)


class Simulator(Program):
    """mychron-sim on 127.0.0.1 with its ports read from its first line."""

    def __init__(self, path, *options):
        super().__init__([path, "--generate", str(len(SESSIONS)), "--stdin", "-q"] + list(options),
                         stdin=subprocess.PIPE)
        until = time.monotonic() + WAIT
        while not self.output() and time.monotonic() < until and self.proc.poll() is None:
            time.sleep(0.01)
        words = (self.output() or [""])[0].split()
        if "tcp" not in words:
            raise RuntimeError("mychron-sim did not say its ports: %r %r" % (self.output(), self.stderr()))
        self.tcp, self.udp = int(words[words.index("tcp") + 1]), int(words[words.index("udp") + 1])

    def stop(self):
        self.proc.stdin.close()
        super().stop()


class Home:
    """A scratch home: every folder the program writes to is inside it."""

    def __init__(self, root):
        self.root = tempfile.mkdtemp(prefix="home-", dir=root)
        self.config = os.path.join(self.root, ".config")
        self.cache = os.path.join(self.root, ".cache")
        self.runtime = os.path.join(self.root, "run")
        # Downloads named by user-dirs.dirs, as a desktop in another language has it.
        self.downloads = os.path.join(self.root, "Téléchargements")
        self.folder = os.path.join(self.downloads, "MyChron")
        self.log = os.path.join(self.cache, "Ombrel Link", "Ombrel Link.log")
        os.makedirs(os.path.join(self.config, "Ombrel Link"))
        os.makedirs(self.runtime, mode=0o700)
        with open(os.path.join(self.config, "Ombrel Link", "welcome-shown"), "w") as f:
            f.write("1\n")
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n')

    def env(self, sim, bus=True):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DURUZAV_IRIV_", "XDG_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER")}
        env.update(HOME=self.root, XDG_CONFIG_HOME=self.config, XDG_CACHE_HOME=self.cache,
                   XDG_DATA_HOME=os.path.join(self.root, ".local", "share"), XDG_RUNTIME_DIR=self.runtime,
                   DURUZAV_IRIV_KEEPALIVE_PORT=str(sim.udp), DURUZAV_IRIV_TIMEOUT_MS="2000",
                   DURUZAV_IRIV_ATTEMPTS="2", DURUZAV_IRIV_RETRY_DELAY_MS="10",
                   DURUZAV_IRIV_KEEPALIVE_STALL_MS="2000")
        if not bus:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def saved(self):
        try:
            return sorted(os.listdir(self.folder))
        except FileNotFoundError:
            return []

    def log_lines(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def get(port, path, origin=None, timeout=WAIT):
    """(status, body) of a GET to the bridge."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path, headers={"Origin": origin} if origin else {})
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


class TrayAppCheck(Host):
    def __init__(self, args):
        super().__init__(args.icon_check)
        self.args = args
        self.site = args.site_host
        self.scratch = tempfile.mkdtemp(prefix="tray-app-check-")
        self.shown_items = []  # the URIs the file manager was asked to show
        self.notified = []  # what the notification service was asked to show
        self.program = None

    def scenarios(self):
        return (self.found_and_save, self.automatic_save, self.downloading, self.bridge_failed, self.two_copies,
                self.no_watcher, self.no_session_bus)

    def run(self):
        self.start_file_manager()
        try:
            for scenario in self.scenarios():
                print("==", scenario.__name__)
                self.scenario(scenario)
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)
        return self.summary()

    def scenario(self, steps):
        try:
            steps()
        finally:
            if self.program:
                self.program.stop()
                for line in self.program.stderr():
                    print("  program:", line)
                self.program = None
            if self.watcher:
                self.stop_watcher()

    # ---- the stand-ins and the program ----

    def start_file_manager(self):
        import dbus.service as service
        conn = self.connect()
        shown = self.shown_items

        class FileManager(service.Object):
            @service.method("org.freedesktop.FileManager1", in_signature="ass")
            def ShowItems(self, uris, startup_id):
                shown.extend(str(u) for u in uris)

        self.file_manager = FileManager(conn, "/org/freedesktop/FileManager1")
        self.own(conn, "org.freedesktop.FileManager1")

    def start(self, home, sim, port, bus=True):
        self.program = Program([self.args.program, "tray", "--port", str(port), "--device",
                                "127.0.0.1:%d" % sim.tcp], env=home.env(sim, bus))

    def registered_item(self):
        """Waits for the program's item to register; reads it from then on."""
        pid = self.program.proc.pid
        service = "org.kde.StatusNotifierItem-%d-1" % pid
        if not self.check(self.wait_for(lambda: any(r[0] == service for r in self.registrations), LOOK),
                          "the program did not register %s: %r" % (service, self.program.stderr())):
            return None
        return self.use_item(service)

    def label(self, index):
        _, rows = self.layout()
        return rows[index][1].get("label") if index < len(rows) else None

    def wait_headline(self, headline, seconds=LOOK):
        ok = self.wait_for(lambda: self.label(0) == escaped(headline), seconds)
        return self.check(ok, "the menu's headline is %r, expected %r" % (self.label(0), escaped(headline)))

    def menu_model(self, lines, try_again=False, save=True, stop=None, check=True, login=False, auto_save=False):
        """The program's whole menu: `lines` at the top (eight rows, the rest
        hidden), then the entries; stop is None (hidden) or "Stop Download"."""
        S = (None, True, None, None)
        rows = [(escaped(t), True, False, None) for t in lines]
        return rows, [("Try Again", try_again, True, None), S, ("Open " + self.site, True, True, None),
                      ("Save New Sessions to Downloads", True, save, None),
                      ("Save New Sessions Automatically", True, True, auto_save),
                      ("Stop Download", stop is not None, True, None),
                      ("Check the Connection…", True, check, None), S, ("Start at Login", True, True, login),
                      ("Open Log", True, True, None), ("About Ombrel Link", True, True, None), S,
                      ("Quit Ombrel Link", True, True, None)]

    def expect_program_menu(self, lines, what, **entries):
        shown, rest = self.menu_model(lines, **entries)
        _, rows = self.layout()
        # The hidden text rows keep whatever title they had last; only their state counts.
        hidden = [(rows[i][1].get("label"), False, False, None) for i in range(len(shown), 8)]
        self.expect_menu(shown + hidden + rest, what)

    def quit_within(self, limit, what):
        started = time.monotonic()
        self.click("Quit Ombrel Link")
        status = self.program.ended_within(WAIT)
        took = time.monotonic() - started
        self.check(status == 0 and took < limit, "%s: after Quit, status %r after %.2f s" % (what, status, took))

    def start_notifications(self):
        """A notification service that records each Notify as
        "summary|body|actions" and, a moment later, clicks the ones that have
        actions (ActionInvoked with "default")."""
        import dbus
        import dbus.service as service
        from gi.repository import GLib
        conn = self.connect()
        shown = self.notified

        class Notifications(service.Object):
            @service.method("org.freedesktop.Notifications", out_signature="as")
            def GetCapabilities(self):
                return ["body", "actions"]

            @service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
            def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
                shown.append("%s|%s|%s" % (summary, body, ",".join(str(a) for a in actions)))
                number = dbus.UInt32(len(shown))
                if actions:
                    GLib.timeout_add(200, lambda: self.ActionInvoked(number, "default") and False)
                return number

            @service.signal("org.freedesktop.Notifications", signature="us")
            def ActionInvoked(self, number, key):
                pass

        obj = Notifications(conn, "/org/freedesktop/Notifications")
        self.own(conn, "org.freedesktop.Notifications")
        return conn, obj

    # ---- the scenarios ----

    def automatic_save(self):
        """Ticked (in the settings file), the logger's sessions land without a
        click; one notification says so, and its click shows the last one."""
        home = Home(self.scratch)
        with open(os.path.join(home.config, "Ombrel Link", "settings"), "w") as f:
            f.write("save-new-sessions-automatically=on\n")
        sim = Simulator(self.args.simulator)
        self.notified = []
        conn, obj = self.start_notifications()
        before = len(self.shown_items)
        try:
            self.start_watcher()
            self.start(home, sim, free_port())
            if self.registered_item() is None:
                return
            entry = self.id_of("Save New Sessions Automatically")
            self.check(plain(self.menu.GetProperty(entry, "toggle-state")) == 1,
                       "Save New Sessions Automatically is not ticked")
            # The hover text names the folder as this desktop does.
            hover = plain(self.menu.GetProperty(entry, "accessible-desc"))
            self.check(hover == "Saves every new session to T\u00e9l\u00e9chargements > MyChron each time the "
                       "MyChron is found.", "the automatic entry's hover text is %r" % hover)
            self.check(self.wait_for(lambda: home.saved() == SESSIONS and self.notified, LOOK),
                       "without a click: %r in %s, notified %r" % (home.saved(), home.folder, self.notified))
            line = "Saved %d new sessions to T\u00e9l\u00e9chargements > MyChron." % len(SESSIONS)
            self.check(self.notified == ["Sessions saved|%s|default,Show" % line],
                       "the notifications were %r" % self.notified)
            last = "file://" + urllib.parse.quote(os.path.join(home.folder, SESSIONS[-1]))
            self.check(self.wait_for(lambda: self.shown_items[before:] == [last]),
                       "the click on the notification showed %r" % self.shown_items[before:])
            self.spin(0.5)
            self.check(len(self.notified) == 1, "more notifications: %r" % self.notified)
            self.quit_within(QUIT, "automatic save")
        finally:
            obj.remove_from_connection()
            conn.close()
            sim.stop()

    def found_and_save(self):
        home = Home(self.scratch)
        sim = Simulator(self.args.simulator)
        try:
            self.start_watcher()
            port = free_port()
            self.start(home, sim, port)
            props = self.registered_item()
            if props is None:
                return
            found = "MyChron found at 127.0.0.1"
            if not self.wait_headline(found):
                return
            detail = "On %s, choose Download from MyChron (WiFi), or save new sessions here." % self.site
            self.expect_program_menu([found] + wrapped(detail), "found")
            self.check_icon("found")
            tip = plain(self.item_props.Get(ITEM, "ToolTip"))
            self.check(tip == ["", [], "Ombrel Link: " + found, ""], "found: tooltip %r" % tip)
            hover = plain(self.menu.GetProperty(self.id_of("Save New Sessions to Downloads"), "accessible-desc"))
            self.check(hover == "Saves every session on the MyChron that is not already in Downloads > MyChron.",
                       "the save entry's hover text is %r" % hover)

            # Start at Login switched on outside the program shows when the
            # host is about to show the menu, and off again the same way.
            entry = os.path.join(home.config, "autostart", "ombrel-link.desktop")
            os.makedirs(os.path.dirname(entry))
            with open(entry, "w") as f:
                f.write("[Desktop Entry]\nType=Application\nExec=%s tray\n" % self.args.program)
            login = self.id_of("Start at Login")

            def ticked():
                return plain(self.menu.GetProperty(login, "toggle-state"))

            self.check(ticked() == 0, "Start at Login is ticked before the menu opened")
            self.menu.AboutToShow(0)
            self.check(self.wait_for(lambda: ticked() == 1), "AboutToShow did not show Start at Login ticked")
            os.remove(entry)
            self.menu.AboutToShowGroup([0], signature="ai")
            self.check(self.wait_for(lambda: ticked() == 0), "AboutToShowGroup did not show Start at Login unticked")

            # Save as a click: every session saved, whole, the last one shown.
            self.click("Save New Sessions to Downloads")
            self.check(self.wait_for(lambda: home.saved() == SESSIONS and self.shown_items, LOOK),
                       "after Save: %r in %s, shown %r" % (home.saved(), home.folder, self.shown_items))
            for name in home.saved():
                with open(os.path.join(home.folder, name), "rb") as f:
                    data = zlib.decompress(f.read())
                self.check(data.startswith(b"<hCNF"), "%s does not inflate to a session" % name)
            uris = [urllib.parse.unquote(urllib.parse.urlparse(u).path) for u in self.shown_items]
            self.check(len(uris) == 1 and os.path.dirname(uris[0]) == home.folder and
                       os.path.basename(uris[0]) in SESSIONS, "the file manager was asked to show %r" % uris)
            # The sentence names the folder by its own name, not as "Downloads".
            line = "Saved %d new sessions to T\u00e9l\u00e9chargements > MyChron." % len(SESSIONS)
            # The text lines wrap: look at them joined.
            self.check(self.wait_for(lambda: line in " ".join(self.label(i) or "" for i in range(8))),
                       "the menu does not say %r" % line)

            # Save as an EventGroup, with one session gone: that one again.
            os.remove(os.path.join(home.folder, SESSIONS[1]))
            self.click("Save New Sessions to Downloads", group=True)
            self.check(self.wait_for(lambda: len(self.shown_items) == 2, LOOK), "the second save showed nothing")
            self.check(home.saved() == SESSIONS, "after the second save: %r" % home.saved())
            self.check(self.shown_items[1:] == ["file://" + urllib.parse.quote(os.path.join(home.folder, SESSIONS[1]))],
                       "the second save showed %r" % self.shown_items[1:])

            self.check(os.path.exists(home.log), "no log file at %s" % home.log)
            # The saves ended with the menu closed; no notification service
            # answers on this bus, which the log says, and nothing else changes.
            self.check(self.wait_for(lambda: any("[app] no notification was shown (No notification service took it"
                                                 in line for line in home.log_lines()), LOOK),
                       "the log does not say that no notification was shown")
            self.quit_within(QUIT, "found")
            self.check(any(line.endswith("[app] quit") for line in home.log_lines()), "the log has no quit line")
        finally:
            sim.stop()

    def downloading(self):
        home = Home(self.scratch)
        sim = Simulator(self.args.simulator, "--delay-ms", "200")
        waiting = {}
        try:
            self.start_watcher()
            port = free_port()
            self.start(home, sim, port)
            if self.registered_item() is None or not self.wait_headline("MyChron found at 127.0.0.1"):
                return
            self.click("Save New Sessions to Downloads")
            self.check(self.wait_for(lambda: (self.label(0) or "").startswith("Downloading a__0001.xrz"), LOOK),
                       "no download shown: the headline is %r" % self.label(0))
            _, rows = self.layout()
            lines = [props["label"] for _, props in rows[:8] if props.get("visible")]
            self.expect_program_menu([l.replace("__", "_") for l in lines], "downloading", save=False,
                                     stop="Stop Download", check=False)
            self.check(self.wait_for(lambda: self.icon_is("working")), "downloading: the bolt has no green dot")
            tip = plain(self.item_props.Get(ITEM, "ToolTip"))
            self.check(tip[2].startswith("Ombrel Link: Downloading a_0001.xrz"), "downloading: tooltip %r" % tip)

            # The site asks for a session meanwhile: it waits for the logger.
            site = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            site.sendall(("GET /sessions/a_0002.xrz HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: https://www.%s\r\n\r\n"
                          % (port, self.site)).encode())
            site.settimeout(0.5)
            try:
                waiting["early"] = site.recv(1)
            except socket.timeout:
                pass
            self.check("early" not in waiting, "the site's request was answered at once: %r" % waiting)

            self.quit_within(QUIT, "downloading, a site request waiting")
            site.settimeout(WAIT)
            try:
                site.recv(1)
            except OSError:
                pass
            site.close()
            finals = [n for n in home.saved() if not n.endswith(".part")]
            self.check(finals == [], "half-saved files under their final names: %r" % finals)
        finally:
            sim.stop()

    def bridge_failed(self):
        home = Home(self.scratch)
        sim = Simulator(self.args.simulator)
        taken = socket.socket()
        try:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            self.start_watcher()
            self.start(home, sim, port)
            if self.registered_item() is None:
                return
            headline = "Could not start the link for " + self.site
            if not self.wait_headline(headline):
                return
            _, rows = self.layout()
            lines = [props["label"].replace("__", "_") for _, props in rows[:8] if props.get("visible")]
            self.check(len(lines) >= 2 and str(port) in " ".join(lines), "bridge failed: the menu says %r" % lines)
            self.expect_program_menu(lines, "bridge failed", try_again=True, save=False, check=False)
            self.check(self.wait_for(lambda: self.icon_is("failed")), "bridge failed: the bolt has no red dot")
            self.quit_within(QUIT, "bridge failed")
        finally:
            taken.close()
            sim.stop()

    def two_copies(self):
        home = Home(self.scratch)
        sim = Simulator(self.args.simulator)
        try:
            self.start_watcher()
            port = free_port()
            # Started under umask 000: the log and its folders are the user's alone all the same.
            umask = os.umask(0)
            try:
                self.start(home, sim, port)
            finally:
                os.umask(umask)
            if self.registered_item() is None or not self.wait_headline("MyChron found at 127.0.0.1"):
                return
            first = self.program
            with open(home.log, "ab") as f:
                f.write(b"x" * (3 * 1024 * 1024) + b"\n")
            where = "It is in the panel's notification area (the status icons), as a purple bolt."
            nobolt = "It runs without a bolt on this desktop, which has no notification area (status icons)"
            # The third copy is started as over ssh, without XDG_RUNTIME_DIR: it finds the same lock.
            for watcher, said, runtime in ((True, where, True), (False, nobolt, True), (False, nobolt, False)):
                if not watcher and self.watcher is not None:
                    self.stop_watcher()
                env = home.env(sim)
                if not runtime:
                    env.pop("XDG_RUNTIME_DIR")
                second = Program([self.args.program, "tray", "--port", str(free_port()), "--device",
                                  "127.0.0.1:%d" % sim.tcp], env=env)
                status = second.ended_within(WAIT * 2)
                second.stop()
                self.check(status == 0, "second copy (XDG_RUNTIME_DIR %s): status %r, %r" % (
                    "set" if runtime else "unset", status, second.stderr()))
                # No display here: the box is not shown, and the log keeps what it would have said.
                told = "not shown, as there is no display: Ombrel Link is already running: " + said
                self.check(any(told in line for line in second.stderr()),
                           "second copy (watcher %s): standard error does not say %r: %r" % (
                               watcher, told, second.stderr()))
                self.check(any(told in line for line in home.log_lines()),
                           "second copy (watcher %s): the log does not say %r" % (watcher, told))
            size = os.path.getsize(home.log)
            self.check(size > 3 * 1024 * 1024, "the running copy's log was cut to %d bytes" % size)
            fd_dir = "/proc/%d/fd" % first.proc.pid
            deleted = [os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)
                       if os.readlink(os.path.join(fd_dir, fd)).endswith("(deleted)")]
            self.check(deleted == [], "the running copy writes to deleted files: %r" % deleted)
            dated = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} \[app\] ")
            lines = home.log_lines()
            self.check(any(dated.match(line) and "another copy is already running; this one quits" in line
                           for line in lines), "the log has no dated line of the second copy")
            started = [line for line in lines if " started from " in line]
            self.check(len(started) == 1 and dated.match(started[0]) and ("this log is " + home.log) in started[0],
                       "the log's start-up line is %r" % started)
            modes = [os.stat(p).st_mode & 0o777 for p in (home.log, os.path.dirname(home.log), home.cache)]
            self.check(modes == [0o600, 0o700, 0o700], "under umask 000 the log and its folders have modes %s" %
                       ["%o" % m for m in modes])
            self.program.proc.send_signal(signal.SIGTERM)
            self.check(self.program.ended_within(WAIT) == 0, "the first copy did not end with 0 on SIGTERM")
        finally:
            sim.stop()

    def runs_on_without_bolt(self, what, bus, said, stop_signal):
        home = Home(self.scratch)
        sim = Simulator(self.args.simulator)
        try:
            port = free_port()
            self.start(home, sim, port, bus=bus)
            self.check(self.wait_for(lambda: any(said in line for line in self.program.stderr()), LOOK),
                       "%s: nothing on standard error says %r: %r" % (what, said, self.program.stderr()))
            status = {}

            def answered():
                try:
                    status["code"], status["body"] = get(port, "/status")
                except OSError:
                    return False
                return True

            self.check(self.wait_for(answered, LOOK) and status["code"] == 200 and b'"kind":"app"' in status["body"],
                       "%s: /status answered %r" % (what, status))
            found = "state: found: MyChron found at 127.0.0.1"
            self.check(self.wait_for(lambda: any(line.endswith("[app] " + found) for line in home.log_lines()), LOOK),
                       "%s: the log has no line %r: %r" % (what, found, home.log_lines()))
            self.check(self.program.proc.poll() is None, "%s: the program ended" % what)
            started = time.monotonic()
            self.program.proc.send_signal(stop_signal)
            code = self.program.ended_within(WAIT)
            self.check(code == 0, "%s: after %s, status %r after %.2f s" % (
                what, signal.Signals(stop_signal).name, code, time.monotonic() - started))
        finally:
            sim.stop()

    def no_watcher(self):
        self.runs_on_without_bolt("no notification area", True, "No notification area was found", signal.SIGINT)

    def no_session_bus(self):
        self.runs_on_without_bolt("no session bus", False, "There is no D-Bus session bus", signal.SIGTERM)


if __name__ == "__main__":
    sys.exit(run_checks(__file__, parse(), TrayAppCheck))

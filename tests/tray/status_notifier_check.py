#!/usr/bin/env python3
"""The Linux tray against a notification area that is not ours.

On a private session bus (the script starts itself again under
dbus-run-session), a stand-in StatusNotifierWatcher and host written here
with python3-dbus drive tray-probe (the platform tray with the tray
application's menu, changed through its standard input) and check what a
panel would see: the item registering when a watcher appears and again when
the watcher restarts, the bolt's pixels, the tooltip, the menu's titles,
order, ids, greyed, hidden and check-mark states, clicks sent as Event and
EventGroup arriving in the program, error replies (and log lines) for wrong
argument types and unknown ids while the program runs on, and Quit ending it
with status 0 within a second.

    status_notifier_check.py --probe TRAY_PROBE --icon-check PNG_CHECK_PY [--site-host HOST]

Exits 77 (skipped) when dbus-run-session or python3-dbus is missing.
"""
import argparse
import subprocess
import sys
import time

from sni_host import INVALID_ARGS, ITEM, MENU, PROPS, WAIT, Host, Program, plain, run_checks


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    p.add_argument("--icon-check", required=True)
    p.add_argument("--site-host", default="ombrel.app")
    return p.parse_args()


class Probe(Program):
    """tray-probe, driven through its standard input."""

    def __init__(self, path):
        super().__init__([path], stdin=subprocess.PIPE)

    def send(self, *commands):
        for c in commands:
            self.proc.stdin.write(c + "\n")
        self.proc.stdin.flush()


class Check(Host):
    def __init__(self, args):
        super().__init__(args.icon_check)
        self.args = args

    def run(self):
        self.probe = Probe(self.args.probe)
        try:
            self.steps()
        finally:
            self.probe.stop()
        for line in self.probe.output():
            print("probe:", line)
        return self.summary()

    def steps(self):
        dbus, probe = self.dbus, self.probe

        # No notification area yet: the program says so and runs on.
        self.check(self.wait_for(lambda: "ready" in probe.output()), "the probe never became ready")
        self.check(self.wait_for(lambda: any("No notification area was found" in e for e in probe.stderr())),
                   "no word on standard error that no notification area was found: %r" % probe.stderr())
        self.check(self.wait_for(lambda: probe.count("log no notification area was found") == 1),
                   "no log line for the missing area")
        self.spin(0.2)
        self.check(probe.proc.poll() is None, "the probe ended without a notification area")

        # A watcher appears: the item registers with it.
        first = self.start_watcher()
        self.check(self.wait_for(lambda: len(self.registrations) == 1), "the item did not register with the watcher")
        service, sender, watcher = self.registrations[0]
        self.check(service == "org.kde.StatusNotifierItem-%d-1" % probe.proc.pid and watcher == first,
                   "registered as %r with %s" % (service, watcher))
        self.check(self.host.get_name_owner(service) == sender, "%s is not owned by the caller %s" % (service, sender))

        props = self.use_item(service)
        for key, want in [("Category", "ApplicationStatus"), ("Id", "ombrel-link"), ("Title", "Ombrel Link"),
                          ("Status", "Active"), ("ItemIsMenu", True), ("Menu", "/MenuBar"),
                          ("ToolTip", ["", [], "Ombrel Link", ""])]:
            self.check(props.get(key) == want, "item property %s is %r, expected %r" % (key, props.get(key), want))
        menu_props = plain(dbus.Interface(self.menu_object, PROPS).GetAll(MENU))
        self.check(menu_props.get("Version") == 3 and menu_props.get("Status") == "normal" and
                   menu_props.get("TextDirection") == "ltr", "menu properties %r" % menu_props)
        self.check_icon("idle")

        # The menu as built: text lines greyed, only the first shown; ids 1.. in order.
        S = (None, True, None, None)
        model = ([("", True, False, None)] + [("", False, False, None)] * 7 +
                 [("Try Again", False, True, None), S, ("Open " + self.args.site_host, True, True, None),
                  ("Save New Sessions to Downloads", True, True, None), ("Stop Download", False, True, None),
                  ("Check the Connection…", True, True, None), S, ("Start at Login", True, True, True),
                  ("Open Log", True, True, None), ("About Ombrel Link", True, True, None), S,
                  ("Quit Ombrel Link", True, True, None)])
        self.expect_menu(model, "at start")
        hover = plain(self.menu.GetProperty(12, "accessible-desc"))
        self.check(hover.startswith("Saves every session"), "the save entry's hover text is %r" % hover)

        def apply(what, commands, changed_ids, icon=None, tooltip=None):
            since = len(self.signals)
            oks = probe.count("ok")
            probe.send(*commands)
            self.check(self.wait_for(lambda: probe.count("ok") == oks + len(commands)),
                       "%s: the probe did not take its commands" % what)
            told = lambda: {i for args in self.signalled("ItemsPropertiesUpdated", since) for i, _ in args[0]}
            self.check(self.wait_for(lambda: told() >= set(changed_ids)),
                       "%s: ItemsPropertiesUpdated told %r, expected %r" % (what, sorted(told()), changed_ids))
            if icon:
                self.check(self.wait_for(lambda: self.signalled("NewIcon", since)), "%s: no NewIcon" % what)
                self.check_icon(icon)
            if tooltip:
                self.check(self.wait_for(lambda: self.signalled("NewToolTip", since)), "%s: no NewToolTip" % what)
                got = plain(self.item_props.Get(ITEM, "ToolTip"))
                self.check(got == ["", []] + tooltip, "%s: tooltip %r, expected %r" % (what, got, tooltip))
            self.expect_menu(model, what)

        # Found: two text lines, the logger's icon, the tooltip.
        model[0] = ("Found the MyChron 5", True, False, None)
        model[1] = ("3 sessions on it, 1 new: a__0012", True, False, None)
        apply("found", ["title 0 Found the MyChron 5", "title 1 3 sessions on it, 1 new: a_0012", "show 1", "icon 1",
                        "tooltip Ombrel Link: Found the MyChron 5"], [1, 2],
              icon="found", tooltip=["Ombrel Link: Found the MyChron 5", ""])

        # Downloading: save greyed, the stop entry shown, the green dot; the
        # tooltip's second line is its description, as text.
        model[1] = ("Downloading a__0012: 40 % <fast> & steady", True, False, None)
        model[11] = ("Save New Sessions to Downloads", True, False, None)
        model[12] = ("Stop Download", True, True, None)
        apply("downloading", ["title 1 Downloading a_0012: 40 % <fast> & steady", "disable 10", "show 11", "icon 2",
                              "tooltip Ombrel Link: Downloading\\na_0012: 40 % <fast> & steady"],
              [2, 12, 13], icon="working",
              tooltip=["Ombrel Link: Downloading", "a_0012: 40 % &lt;fast&gt; &amp; steady"])

        # BridgeFailed: Try Again shown, the stop entry hidden again, check greyed, login unchecked.
        model[0] = ("Could not start the link for " + self.args.site_host, True, False, None)
        model[1] = ("Downloading a__0012: 40 % <fast> & steady", False, False, None)
        model[8] = ("Try Again", True, True, None)
        model[11] = ("Save New Sessions to Downloads", True, True, None)
        model[12] = ("Stop Download", False, True, None)
        model[13] = ("Check the Connection…", True, False, None)
        model[15] = ("Start at Login", True, True, False)
        apply("bridge failed", ["title 0 Could not start the link for " + self.args.site_host, "hide 1", "show 8",
                                "enable 10", "hide 11", "disable 12", "check 13 off", "icon 3"],
              [1, 2, 9, 12, 13, 14, 16], icon="failed")
        got = plain(self.menu.GetGroupProperties([9, 16], ["visible", "toggle-state"], signature="aias"))
        self.check(got == [[9, {"visible": True}], [16, {"visible": True, "toggle-state": 0}]],
                   "GetGroupProperties gave %r" % got)
        self.check(plain(self.menu.GetProperty(16, "toggle-state")) == 0, "GetProperty toggle-state")

        # An entry added while the menu is up: a new layout, the old ids kept.
        revision, _ = self.layout()
        since = len(self.signals)
        probe.send("add Extra")
        self.check(self.wait_for(lambda: self.signalled("LayoutUpdated", since)), "no LayoutUpdated after an add")
        updated = self.signalled("LayoutUpdated", since)
        self.check(updated and updated[0][0] > revision and updated[0][1] == 0, "LayoutUpdated %r" % updated)
        model.append(("Extra", True, True, None))
        self.expect_menu(model, "after an add")

        # Clicks, as Event and as EventGroup, reach the program in order;
        # other events and items that cannot be clicked now do not.
        self.check(not self.menu.AboutToShow(0, signature="i"), "AboutToShow(0) asked for an update")
        self.check(plain(self.menu.AboutToShowGroup([0, 12], signature="ai")) == [[], []], "AboutToShowGroup")
        clicks = probe.count("click")
        logs = probe.count("log")
        self.menu.Event(12, "clicked", dbus.Int32(0, variant_level=1), 0, signature="isvu")
        self.menu.Event(12, "hovered", dbus.Int32(0, variant_level=1), 0, signature="isvu")
        self.menu.Event(13, "clicked", dbus.Int32(0, variant_level=1), 0, signature="isvu")  # hidden
        self.menu.Event(1, "clicked", dbus.Int32(0, variant_level=1), 0, signature="isvu")  # a text line
        self.menu.Event(10, "clicked", dbus.Int32(0, variant_level=1), 0, signature="isvu")  # a separator
        errors = self.menu.EventGroup([(9, "clicked", dbus.String("", variant_level=1), 0),
                                       (21, "clicked", dbus.String("", variant_level=1), 0)], signature="a(isvu)")
        self.check(list(errors) == [], "EventGroup reported %r" % list(errors))
        self.check(self.wait_for(lambda: probe.count("click") >= clicks + 3), "not all clicks arrived")
        got = [line for line in probe.output() if line.startswith("click")][clicks:]
        self.check(got == ["click 10", "click 8", "click 17"], "clicks %r, expected save, try again, extra" % got)
        self.check(self.wait_for(lambda: probe.count("log") == logs + 3),
                   "%d log lines for the 3 clicks that could not be made" % (probe.count("log") - logs))

        # A peer that sends nonsense gets error replies, and a log line each;
        # the program runs on.
        logs = probe.count("log")
        v = dbus.Int32(0, variant_level=1)
        bad = [
            (lambda: self.menu.Event("12", "clicked", 0, 0, signature="ssiu"), INVALID_ARGS, "Event(ssiu)"),
            (lambda: self.menu.Event(999, "clicked", v, 0, signature="isvu"), INVALID_ARGS, "Event of id 999"),
            (lambda: self.menu.EventGroup([(999, "clicked", v, 0)], signature="a(isvu)"), INVALID_ARGS,
             "EventGroup of id 999 alone"),
            (lambda: self.menu.EventGroup("x", signature="s"), INVALID_ARGS, "EventGroup(s)"),
            (lambda: self.menu.GetLayout(999, -1, [], signature="iias"), INVALID_ARGS, "GetLayout of id 999"),
            (lambda: self.menu.GetLayout("0", "-1", signature="ss"), INVALID_ARGS, "GetLayout(ss)"),
            (lambda: self.menu.GetGroupProperties([999], [], signature="aias"), INVALID_ARGS,
             "GetGroupProperties of id 999"),
            (lambda: self.menu.GetProperty(999, "label", signature="is"), INVALID_ARGS, "GetProperty of id 999"),
            (lambda: self.menu.GetProperty(12, "colour", signature="is"), INVALID_ARGS, "GetProperty colour"),
            (lambda: self.menu.AboutToShow(-5, signature="i"), INVALID_ARGS, "AboutToShow of id -5"),
            (lambda: self.menu.AboutToShowGroup([999], signature="ai"), INVALID_ARGS, "AboutToShowGroup of 999"),
            (lambda: self.menu.AboutToShow("0", signature="s"), INVALID_ARGS, "AboutToShow(s)"),
            (lambda: self.item.Activate("1", "2", signature="ss"), INVALID_ARGS, "Activate(ss)"),
            (lambda: self.menu.Explode(signature=""), "org.freedesktop.DBus.Error.UnknownMethod", "Explode"),
        ]
        for call, error, what in bad:
            self.call_fails(call, error, what)
        self.check(self.wait_for(lambda: probe.count("log") >= logs + len(bad)),
                   "%d log lines for %d bad calls" % (probe.count("log") - logs, len(bad)))
        self.check(probe.proc.poll() is None, "the probe ended after bad calls")
        self.expect_menu(model, "after bad calls")

        # The watcher restarts: the item registers with the new one.
        self.stop_watcher()
        self.check(self.wait_for(lambda: probe.count("log the notification area went away") == 1),
                   "no log line when the watcher went away")
        second = self.start_watcher()
        self.check(self.wait_for(lambda: len(self.registrations) == 2), "the item did not register again")
        self.check(self.registrations[-1][0] == service and self.registrations[-1][2] == second != first,
                   "registered again as %r" % (self.registrations[-1],))
        self.check_icon("failed")

        # Quit: the program ends at once, with status 0, after its exit callback.
        started = time.monotonic()
        self.menu.Event(20, "clicked", v, 0, signature="isvu")
        try:
            status = probe.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            status = None
        took = time.monotonic() - started
        self.check(status == 0 and took < 1.0, "after Quit: status %r after %.2f s" % (status, took))
        probe.drained()
        self.check(probe.output()[-2:] == ["click 16", "exit"], "the probe's last lines: %r" % probe.output()[-2:])


if __name__ == "__main__":
    sys.exit(run_checks(__file__, parse(), Check))

#!/usr/bin/python3
"""The example page for the site's developers (docs/example/index.html), in a real browser.

Serves exactly that file as https://www.ombrel.app/ from a local HTTPS server and
drives headless Chromium over its DevTools pipe, as a user would: a click on the
page's button, then on a session's Download button. Against `ombrel-link serve`
and the logger simulator, the page must show the logger found, list the
sessions, download one (its progress bar moving, the file byte for byte), and,
against a simulator that refuses its first connections, show the retry.

Usage: example_page.py --link OMBREL_LINK --sim MYCHRON_SIM --page index.html [--tmp DIR] [--keep]
Exit status 0 when every check passed, 1 otherwise.
"""
import base64
import hashlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_in_browser import (SITE_HOST, Browser, PageHandler, check, launch_browser,  # noqa: E402
                               make_certificate, make_sessions, note, page_server, start_bridge, start_simulator,
                               test_main, wait_until)

OVERALL_LIMIT_S = 60


def shown(tab):
    return tab.run("({state: document.getElementById('status').dataset.state,"
                   " status: document.getElementById('status').textContent,"
                   " failure: document.getElementById('failure').hidden ? '' :"
                   "   document.getElementById('failure').textContent,"
                   " rows: Array.from(document.querySelectorAll('#sessions tbody tr'),"
                   "   tr => Array.from(tr.cells, td => td.textContent)),"
                   " progress: document.getElementById('download').hidden ? null :"
                   "   [document.getElementById('progress').value, document.getElementById('progress').max],"
                   " saved: document.querySelector('#saved a') ? document.querySelector('#saved a').textContent : ''})")


def run(args, work, procs, servers):
    key, cert, spki = make_certificate(work)
    with open(args.page, "rb") as f:
        page = f.read()
    handler = type("ExamplePage", (PageHandler,), {"page": page})
    site = page_server(0, (key, cert), handler)
    servers.append(site)
    site_port = site.server_address[1]
    origin = "https://" + SITE_HOST

    want_name, want_bytes = make_sessions(os.path.join(work, "sessions"))
    # The logger's list, with what it says of each session, in the MyChron 5S's columns.
    listing = os.path.join(work, "list.csv")
    with open(listing, "w", newline="") as f:
        f.write("name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,campionato,venue_type,mode,trk\r\n")
        for name in sorted(os.listdir(os.path.join(work, "sessions"))):
            size = os.path.getsize(os.path.join(work, "sessions", name))
            f.write("%s,%d,12/05/2025,14:03:22,14,7,00:52.396,ANNA,Lonato,,,,,\r\n" % (name, size))
    # A logger that answers (slowly enough for the progress bar to move), and one that refuses
    # its first three connections.
    answering = start_bridge(args, procs, work, start_simulator(args, procs, work, ["--delay-ms", "15", "--list-file", listing],
                                                             name="answering"),
                             name="answering")
    refusing = start_bridge(args, procs, work, start_simulator(args, procs, work, ["--refuse", "3", "--list-file", listing],
                                                               name="refusing"),
                            name="refusing",
                            extra_env={"DURUZAV_IRIV_ATTEMPTS": "5", "DURUZAV_IRIV_RETRY_DELAY_MS": "700"})

    dt = launch_browser(procs, work, spki, "MAP %s 127.0.0.1:%d, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" %
                        (SITE_HOST, site_port), (site_port,))
    threading.Thread(target=site.serve_forever, daemon=True).start()
    note("%s; the example page on 127.0.0.1:%d" % (dt.call("Browser.getVersion", timeout=20).get("product"),
                                                   site_port))
    tab = Browser(dt)
    tab.open("%s/?port=%d" % (origin, answering))
    check(tab.run("location.origin") == origin and tab.run("document.title").startswith("MyChron over Wi-Fi"),
          "the example page runs as %s" % origin)
    # The user allows the browser's local-network prompt.
    tab.allow_loopback(origin)
    check(shown(tab)["state"] == "idle", "before the click the page has not called the bridge")

    tab.run("document.getElementById('look').click()")
    seen = wait_until(lambda: (lambda v: v if v["rows"] else None)(shown(tab)), "the page lists the sessions")
    check(seen["state"] == "found" and seen["status"] == "MyChron found.", "the page shows the MyChron found", seen)
    names = [row[0] for row in seen["rows"]]
    check(names == sorted(names) and want_name in names, "the page lists the simulator's sessions", seen["rows"])
    row = seen["rows"][names.index(want_name)]
    check(row[1:7] == ["12/05/2025", "14:03:22", "Lonato", "ANNA", "14", "00:52.396"],
          "with their date, time, track, driver, laps and best lap", row)

    tab.run("document.querySelectorAll('#sessions tbody tr')[%d].querySelector('button').click()"
            % names.index(want_name))
    progress, states = [], set()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        v = shown(tab)
        states.add(v["state"])
        if v["progress"]:
            progress.append(v["progress"])
        if v["saved"]:
            break
        time.sleep(0.03)
    check(v["saved"] == "Save %s (%d bytes)" % (want_name, len(want_bytes)),
          "the page offers the downloaded file to save", v)
    moving = [p for p in progress if 0 < p[0] < p[1]]
    check(moving and "busy" in states, "its progress bar moved while the status said busy (%d of %d looks)"
          % (len(moving), len(progress)), progress[-5:])
    digest = tab.run("fetch(document.querySelector('#saved a').href).then(r => r.arrayBuffer())"
                     ".then(b => crypto.subtle.digest('SHA-256', b))"
                     ".then(d => Array.from(new Uint8Array(d), x => x.toString(16).padStart(2, '0')).join(''))")
    check(digest == hashlib.sha256(want_bytes).hexdigest(), "the saved file is the simulator's, byte for byte")
    if args.screenshot:
        shot = dt.call("Page.captureScreenshot", {"format": "png"}, session=tab.session)
        with open(args.screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    # The same page against the logger that refuses: the retry shows, then the list.
    tab.navigate("%s/?port=%d" % (origin, refusing))
    tab.run("document.getElementById('look').click()")
    texts = set()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        v = shown(tab)
        if v["state"] == "retry":
            texts.add(v["status"])
        if v["rows"] or v["failure"]:
            break
        time.sleep(0.03)
    check(any(t.startswith("Reconnecting to the MyChron (attempt ") and " of 5): " in t for t in texts),
          "against a refusing logger the page shows the retry", sorted(texts) or v)
    check(v["rows"] and not v["failure"], "and then the list", v)
    dt.call("Browser.close")


def main():
    def options(parser):
        parser.add_argument("--page", required=True, help="the example page, docs/example/index.html")
        parser.add_argument("--screenshot", help="save a picture of the page after the download here")
    return test_main(run, "example-", OVERALL_LIMIT_S, options)


if __name__ == "__main__":
    sys.exit(main())

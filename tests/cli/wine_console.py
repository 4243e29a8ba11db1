#!/usr/bin/python3
"""The console edition on a Windows console, as Wine shows one on a terminal.

Each program runs under `script`, which gives it a pseudo-terminal; Wine then
makes its standard handles a console and draws that console on the terminal
in UTF-8. What the terminal got, cursor codes stripped, must read exactly as
the text should look: an accented folder name in `get`'s saved line and the
"…" of the headless mode's state lines, not their bytes read in code page 437
("T├⌐l├⌐chargements", "ΓÇª"). The same commands through a pipe must give the
UTF-8 bytes.

Usage: wine_console.py WINE64 OMBREL_LINK_EXE MYCHRON_SIM_EXE SCRATCH_DIR
(WINEPREFIX and the other Wine settings come from the environment).
"""
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import time

WINE, EXE, SIM, SCRATCH = sys.argv[1:5]
FOLDER_NAME = "Téléchargements"
failures = []


def check(ok, what, shown=""):
    if not ok:
        failures.append(what)
        print("FAIL: " + what + ("\n" + shown if shown else ""), flush=True)


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def screen_text(raw):
    """The terminal's bytes as text: no header or footer line of script, no
    cursor codes, no carriage returns."""
    text = raw.decode("utf-8", errors="replace")
    lines = [l for l in text.split("\n") if not l.startswith(("Script started on", "Script done on"))]
    text = "\n".join(lines)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    text = re.sub(r"\x1b[()][A-Za-z0-9]", "", text)
    return text.replace("\r", "")


def on_terminal(args, env, name, until=None, timeout=90):
    """Runs the Windows program on a pseudo-terminal until it ends (or, with
    `until`, until that text shows, when it is stopped). Returns what the
    terminal showed."""
    typescript = os.path.join(SCRATCH, name + ".typescript")
    if os.path.exists(typescript):
        os.remove(typescript)
    # Wine wraps its console at the terminal's width: make it wide enough
    # for the longest line.
    command = "stty cols 250 rows 50; " + shlex.join([WINE] + args)
    p = subprocess.Popen(["script", "-qfec", command, typescript], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    deadline = time.monotonic() + timeout
    shown = ""
    while time.monotonic() < deadline:
        ended = p.poll() is not None
        if os.path.exists(typescript):
            with open(typescript, "rb") as f:
                shown = screen_text(f.read())
        if ended or (until and until in shown):
            break
        time.sleep(0.1)
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    return shown


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    os.makedirs(SCRATCH, exist_ok=True)
    folder = os.path.join(SCRATCH, FOLDER_NAME)
    os.makedirs(folder, exist_ok=True)
    for f in os.listdir(folder):
        os.remove(os.path.join(folder, f))

    sim = subprocess.Popen([WINE, SIM, "--generate", "2"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    try:
        ports = re.search(rb"tcp (\d+) udp (\d+)", sim.stdout.readline())
        check(ports is not None, "the simulator says its ports")
        if not ports:
            return
        tcp, udp = ports.group(1).decode(), ports.group(2).decode()
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", DURUZAV_IRIV_KEEPALIVE_PORT=udp,
                   DURUZAV_IRIV_TIMEOUT_MS="5000", DURUZAV_IRIV_ATTEMPTS="2", DURUZAV_IRIV_RETRY_DELAY_MS="10")
        device = "127.0.0.1:" + tcp
        target = windows_path(folder)
        saved = "a_0001.xrz: saved "
        where = " to " + target + "\\a_0001.xrz"

        # get into an accented folder: its saved line on the console.
        shown = on_terminal([EXE, "--device", device, "get", "a_0001", "-o", target], env, "get")
        line = next((l for l in shown.split("\n") if l.startswith(saved)), "")
        check(line.endswith(where), "get's saved line names " + target, shown)
        check("├" not in shown and "\ufffd" not in shown, "no code-page-437 characters on the console", shown)

        # The same through a pipe: the UTF-8 bytes themselves.
        os.remove(os.path.join(folder, "a_0001.xrz"))
        piped = subprocess.run([WINE, EXE, "--device", device, "get", "a_0001", "-o", target], env=env,
                               capture_output=True, timeout=90)
        check(piped.returncode == 0, "get through a pipe ends with 0", piped.stderr.decode(errors="replace"))
        check((where + "\n").encode("utf-8") in piped.stdout, "a pipe gets the folder's UTF-8 bytes",
              repr(piped.stdout))

        # The headless mode's state lines: "Talking to the MyChron…" while it saves.
        talking = "state: working: Talking to the MyChron\u2026\n"
        shown = on_terminal([EXE, "--headless", "--port", str(free_port()), "--device", device, "--save-new-to",
                             target], env, "headless", until=talking)
        check(talking in shown, "the headless state line shows its …", shown)
        check("ΓÇª" not in shown, "no code-page-437 … on the console", shown)
    finally:
        sim.kill()
        sim.wait()


main()
if failures:
    sys.exit(1)
print("the console shows the text as written")

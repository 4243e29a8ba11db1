#!/usr/bin/python3
"""The console edition on a Windows console, as Wine shows one on a terminal.

Each program runs under `script`, which gives it a pseudo-terminal; Wine then
makes its standard handles a console and draws that console on the terminal
in UTF-8. What the terminal got, cursor codes stripped, must read exactly as
the text should look: an accented folder name in `get`'s saved line and the
"…" of the headless mode's state lines, not their bytes read in code page 437
("T├⌐l├⌐chargements", "ΓÇª"). The same commands through a pipe must give the
UTF-8 bytes. And the tray, started with a console of its own (as from
Explorer), lets go of it: its terminal shows nothing while it runs, unlike
when it is started from a Command Prompt, which shares its console.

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
import urllib.request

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


def on_terminal(args, env, name, done=None, timeout=90):
    """Runs the command on a pseudo-terminal until it ends, or until
    `done(shown)` holds (then a second more), when it is stopped. Returns what
    the terminal showed and whether `done` held."""
    typescript = os.path.join(SCRATCH, name + ".typescript")
    if os.path.exists(typescript):
        os.remove(typescript)
    # Wine wraps its console at the terminal's width: make it wide enough
    # for the longest line.
    command = "stty cols 250 rows 50; " + shlex.join(args)
    p = subprocess.Popen(["script", "-qfec", command, typescript], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    deadline = time.monotonic() + timeout
    held = False
    while time.monotonic() < deadline and p.poll() is None:
        if done and done(read_screen(typescript)):
            held = True
            time.sleep(1)
            break
        time.sleep(0.1)
    shown = read_screen(typescript)
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    return shown, held


def read_screen(typescript):
    if not os.path.exists(typescript):
        return ""
    with open(typescript, "rb") as f:
        return screen_text(f.read())


def bridge_answers(port):
    request = urllib.request.Request("http://127.0.0.1:%d/status" % port, headers={"Host": "127.0.0.1:%d" % port})
    try:
        with urllib.request.urlopen(request, timeout=2) as r:
            return r.status == 200
    except OSError:
        return False


def tray_lets_go_of_its_own_console(env):
    # Its own places, the greeting already shown: no box waits on the display.
    home = os.path.join(SCRATCH, "tray-home")
    os.makedirs(os.path.join(home, "appdata", "Ombrel Link"), exist_ok=True)
    with open(os.path.join(home, "appdata", "Ombrel Link", "welcome-shown"), "w") as f:
        f.write("1\n")
    env = dict(env, APPDATA=windows_path(os.path.join(home, "appdata")),
               LOCALAPPDATA=windows_path(os.path.join(home, "localappdata")))
    listening = "[serve] listening on http://127.0.0.1:"

    port = free_port()
    shown, ran = on_terminal([WINE, EXE, "tray", "--port", str(port), "--device", "127.0.0.1:9"], env,
                                   "tray-alone", lambda shown: bridge_answers(port))
    check(ran, "the tray runs its bridge after letting go of its console", shown)
    check(shown.strip() == "", "the tray's own console shows nothing once let go", shown)

    port = free_port()
    shown, ran = on_terminal([WINE, "cmd", "/c", windows_path(EXE), "tray", "--port", str(port), "--device",
                                    "127.0.0.1:9"], env, "tray-from-cmd",
                                   lambda shown: listening in shown and bridge_answers(port))
    check(ran, "started from a Command Prompt, the tray keeps writing its log lines there", shown)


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
        shown, _ = on_terminal([WINE, EXE, "--device", device, "get", "a_0001", "-o", target], env, "get")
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
        shown, _ = on_terminal([WINE, EXE, "--headless", "--port", str(free_port()), "--device", device,
                                "--save-new-to", target], env, "headless", lambda shown: talking in shown)
        check(talking in shown, "the headless state line shows its …", shown)
        check("ΓÇª" not in shown, "no code-page-437 … on the console", shown)

        tray_lets_go_of_its_own_console(env)
    finally:
        sim.kill()
        sim.wait()


main()
if failures:
    sys.exit(1)
print("the console shows the text as written")

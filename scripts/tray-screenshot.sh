#!/usr/bin/env bash
# A one-off picture of the Linux tray in a real notification area: the bolt
# and its open menu in xfce4-panel, drawn headless on Xvfb, for
# docs/tray-menu-linux.png. Not part of the test run. Needs Debian's
# xfce4-panel, xvfb, xdotool, imagemagick and dbus, and a built tray-probe.
#
#   scripts/tray-screenshot.sh [BUILD_DIR] [OUT]   (build/linux, docs/tray-menu-linux.png)
#
# With --wifi it draws the program itself instead, `ombrel-link tray`, with a
# MyChron network in range and its Join entry, for docs/tray-menu-wifi-linux.png:
# the Wi-Fi is the stand-in NetworkManager of tests/desktop/nm_standin.py on a
# system bus of the script's own (python3-dbusmock), wlan0 on PitWifi with
# AiM-MYC5-1234 in range, and the program waits for a logger at a loopback
# port where nothing answers, using that Wi-Fi all the same
# (DURUZAV_IRIV_WIFI_FOR_LOCAL=1).
#
#   scripts/tray-screenshot.sh --wifi [BUILD_DIR] [OUT]   (build/linux, docs/tray-menu-wifi-linux.png)
#
# The panel gets a home and XDG folders of its own under a temporary folder
# and a private session bus (dbus-run-session); nothing touches yours.
set -euo pipefail

if [[ "${1:-}" != --inside ]]; then
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  cd "$root"
  mode=menu
  if [[ "${1:-}" == --wifi ]]; then
    mode=wifi
    shift
  fi
  build="${1:-build/linux}"
  if [[ $mode == wifi ]]; then
    out="${2:-docs/tray-menu-wifi-linux.png}"
    need="$build/ombrel-link"
    /usr/bin/python3 -c 'import dbus, dbusmock' 2>/dev/null ||
      { echo "tray-screenshot: python3-dbus and python3-dbusmock are missing" >&2; exit 1; }
  else
    out="${2:-docs/tray-menu-linux.png}"
    need="$build/tests/tray/tray-probe"
  fi
  [[ -x "$need" ]] || { echo "tray-screenshot: build $need first" >&2; exit 1; }
  for tool in xfce4-panel Xvfb xdotool import convert dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "tray-screenshot: $tool is missing" >&2; exit 1; }
  done

  work="$(mktemp -d)"
  trap 'kill "$xvfb" 2>/dev/null || true; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
  mkdir -p "$work"/{home,config,cache,data,run}
  chmod 700 "$work/run"
  display=":$(( 90 + RANDOM % 400 ))"
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  sleep 1
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
    XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    dbus-run-session -- bash "$root/scripts/tray-screenshot.sh" --inside "$root/$build" "$(realpath -m "$out")" "$work" \
    "$mode" "$root"
  echo "tray-screenshot: wrote $out"
  exit 0
fi

# Inside the private bus and display.
build="$2" out="$3" work="$4" mode="$5" root="$6"
probe="$build/tests/tray/tray-probe"
xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
for _ in $(seq 1 100); do owned && break; sleep 0.1; done
owned || { echo "tray-screenshot: the panel did not start its notification area" >&2; cat "$work/panel.log" >&2; exit 1; }

free_port() {
  /usr/bin/python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[1] == "udp" else socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' "$1"
}

mkfifo "$work/commands"
if [[ $mode == wifi ]]; then
  # The stand-in NetworkManager, until the script ends (its standard input closes).
  mkdir -p "$work/nm"
  /usr/bin/python3 "$root/tests/desktop/nm_standin.py" --serve "$work/nm" AiM-MYC5-1234 \
    <"$work/commands" >"$work/nm.log" 2>&1 &
  exec 3>"$work/commands"
  for _ in $(seq 1 100); do grep -q '^system-bus ' "$work/nm.log" && break; sleep 0.1; done
  system_bus="$(sed -n 's/^system-bus //p' "$work/nm.log")"
  [[ -n "$system_bus" ]] || { echo "tray-screenshot: the stand-in NetworkManager did not start" >&2; cat "$work/nm.log" >&2; exit 1; }
  # The greeting is marked as shown: only the bolt and its menu.
  mkdir -p "$XDG_CONFIG_HOME/Ombrel Link"
  echo 1 >"$XDG_CONFIG_HOME/Ombrel Link/welcome-shown"
  DBUS_SYSTEM_BUS_ADDRESS="$system_bus" DURUZAV_IRIV_WIFI_FOR_LOCAL=1 \
    DURUZAV_IRIV_KEEPALIVE_PORT="$(free_port udp)" DURUZAV_IRIV_TIMEOUT_MS=1000 \
    "$build/ombrel-link" tray --port "$(free_port tcp)" --device "127.0.0.1:$(free_port tcp)" \
    >"$work/program.log" 2>&1 &
  program=$!
  trap 'kill "$program" 2>/dev/null || true' EXIT
  # Its first look at the Wi-Fi; the look for the logger ends within the time-out.
  for _ in $(seq 1 100); do grep -qs "wifi: AiM-MYC5-1234 is in range" "$work/program.log" && break; sleep 0.1; done
  grep -qs "wifi: AiM-MYC5-1234 is in range" "$work/program.log" ||
    { echo "tray-screenshot: the program did not see AiM-MYC5-1234" >&2; cat "$work/program.log" >&2; exit 1; }
else
  # The menu of a found logger, as the tray application shows it.
  "$probe" --with-auto-save <"$work/commands" >"$work/probe.log" 2>&1 &
  exec 3>"$work/commands"
  for _ in $(seq 1 100); do grep -qx ready "$work/probe.log" && break; sleep 0.1; done
  printf '%s\n' "title 0 MyChron found at 10.0.0.1" "show 1" \
    "title 1 On ombrel.app, choose Download from MyChron (WiFi)," "show 2" "title 2 or save new sessions here." \
    "show 3" "title 3 14:05: Saved 2 new sessions to Downloads > MyChron." "icon 1" \
    "tooltip Ombrel Link: MyChron found at 10.0.0.1" >&3
fi
sleep 3

# The bolt: the violet pixels in the top panel.
where="$(import -window root -crop 800x40+0+0 -depth 8 rgb:- | /usr/bin/python3 -c '
import sys
pixels, w = sys.stdin.buffer.read(), 800
hits = [(i // 3 % w, i // 3 // w) for i in range(0, len(pixels) - 2, 3)
        if pixels[i + 2] > 180 and pixels[i] > 100 and pixels[i + 1] < 130]
if not hits:
    sys.exit("no bolt in the panel")
print(sum(x for x, _ in hits) // len(hits), sum(y for _, y in hits) // len(hits))
')"
read -r x y <<<"$where"
xdotool mousemove "$x" "$y" click 1
sleep 2
import -window root "$work/full.png"
# The top right of the screen: the panel's bolt and the menu below it.
if [[ $mode == wifi ]]; then
  convert "$work/full.png" -crop 640x372+160+0 +repage "$out"
else
  convert "$work/full.png" -crop 640x345+160+0 +repage "$out"
  echo quit >&3
fi

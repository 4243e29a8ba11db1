#!/usr/bin/env bash
# A one-off picture of the Linux tray in a real notification area: the bolt
# and its open menu in xfce4-panel, drawn headless on Xvfb, for
# docs/tray-menu-linux.png. Not part of the test run. Needs Debian's
# xfce4-panel, xvfb, xdotool, imagemagick and dbus, and a built tray-probe.
#
#   scripts/tray-screenshot.sh [BUILD_DIR] [OUT]   (build/linux, docs/tray-menu-linux.png)
#
# The panel gets a home and XDG folders of its own under a temporary folder
# and a private session bus (dbus-run-session); nothing touches yours.
set -euo pipefail

if [[ "${1:-}" != --inside ]]; then
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  cd "$root"
  build="${1:-build/linux}"
  out="${2:-docs/tray-menu-linux.png}"
  probe="$build/tests/tray/tray-probe"
  [[ -x "$probe" ]] || { echo "tray-screenshot: build $probe first" >&2; exit 1; }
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
    dbus-run-session -- bash "$root/scripts/tray-screenshot.sh" --inside "$root/$build" "$(realpath -m "$out")" "$work"
  echo "tray-screenshot: wrote $out"
  exit 0
fi

# Inside the private bus and display.
build="$2" out="$3" work="$4"
probe="$build/tests/tray/tray-probe"
xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
for _ in $(seq 1 100); do owned && break; sleep 0.1; done
owned || { echo "tray-screenshot: the panel did not start its notification area" >&2; cat "$work/panel.log" >&2; exit 1; }

# The menu of a found logger, as the tray application shows it.
mkfifo "$work/commands"
"$probe" --with-auto-save <"$work/commands" >"$work/probe.log" 2>&1 &
exec 3>"$work/commands"
for _ in $(seq 1 100); do grep -qx ready "$work/probe.log" && break; sleep 0.1; done
printf '%s\n' "title 0 MyChron found at 10.0.0.1" "show 1" \
  "title 1 On ombrel.app, choose Download from MyChron (WiFi)," "show 2" "title 2 or save new sessions here." \
  "show 3" "title 3 14:05: Saved 2 new sessions to Downloads > MyChron." "icon 1" \
  "tooltip Ombrel Link: MyChron found at 10.0.0.1" >&3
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
convert "$work/full.png" -crop 640x330+160+0 +repage "$out"
echo quit >&3

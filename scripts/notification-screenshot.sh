#!/usr/bin/env bash
# A one-off picture of the Linux notification that follows an automatic
# save, as a real notification service draws it: xfce4-notifyd on Xvfb, the
# notification sent by the program's own desktop services (through
# tray-probe), with the bolt and its Show button, for
# docs/notification-linux.png. Not part of the test run. Needs Debian's
# xfce4-notifyd, xvfb, imagemagick and dbus, and a built tray-probe and
# bolt-icons.
#
#   scripts/notification-screenshot.sh [BUILD_DIR] [OUT]   (build/linux, docs/notification-linux.png)
#
# The service gets a home and XDG folders of its own under a temporary folder
# and a private session bus (dbus-run-session); nothing touches yours.
set -euo pipefail

notifyd=/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd
if [[ "${1:-}" != --inside ]]; then
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  cd "$root"
  build="${1:-build/linux}"
  out="${2:-docs/notification-linux.png}"
  for program in "$build/tests/tray/tray-probe" "$build/bolt-icons"; do
    [[ -x "$program" ]] || { echo "notification-screenshot: build $program first" >&2; exit 1; }
  done
  [[ -x "$notifyd" ]] || { echo "notification-screenshot: xfce4-notifyd is missing" >&2; exit 1; }
  for tool in Xvfb import convert dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "notification-screenshot: $tool is missing" >&2; exit 1; }
  done

  work="$(mktemp -d)"
  trap 'kill "$xvfb" 2>/dev/null || true; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
  mkdir -p "$work"/{home,config,cache,data,run}
  chmod 700 "$work/run"
  # The bolt where the icon theme looks for "ombrel-link", as the package installs it.
  for size in 48 64; do
    mkdir -p "$work/data/icons/hicolor/${size}x${size}/apps"
    "$build/bolt-icons" "$work/icons" "$size" >/dev/null
    cp "$work/icons/found-$size.png" "$work/data/icons/hicolor/${size}x${size}/apps/ombrel-link.png"
  done
  display=":$(( 90 + RANDOM % 400 ))"
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  sleep 1
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
    XDG_DATA_DIRS="$work/data:/usr/share" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    dbus-run-session -- bash "$root/scripts/notification-screenshot.sh" --inside "$root/$build" \
    "$(realpath -m "$out")" "$work"
  echo "notification-screenshot: wrote $out"
  exit 0
fi

# Inside the private bus and display.
build="$2" out="$3" work="$4"
"$notifyd" >"$work/notifyd.log" 2>&1 &
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications 2>/dev/null | grep -q true
}
for _ in $(seq 1 100); do owned && break; sleep 0.1; done
owned || { echo "notification-screenshot: xfce4-notifyd did not start" >&2; cat "$work/notifyd.log" >&2; exit 1; }

mkfifo "$work/commands"
"$build/tests/tray/tray-probe" <"$work/commands" >"$work/probe.log" 2>&1 &
exec 3>"$work/commands"
for _ in $(seq 1 100); do grep -qx ready "$work/probe.log" && break; sleep 0.1; done
echo "notify Sessions saved|Saved 3 new sessions to Downloads > MyChron." >&3
sleep 3
import -window root "$work/full.png"
# The top right of the screen, where xfce4-notifyd shows it.
convert "$work/full.png" -crop 420x160+380+0 +repage "$out"
echo quit >&3

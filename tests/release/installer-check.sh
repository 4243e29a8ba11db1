#!/usr/bin/env bash
# The Windows installer under Wine, silently (/S), as a racer's computer would
# run it, in the test run's prefix:
# - after installing: the programs and texts in
#   %LOCALAPPDATA%\Programs\Ombrel Link, the Start-menu shortcut, the entry
#   for Settings > Apps (HKCU ...\Uninstall\Ombrel Link with the version, the
#   icon, the publisher and the size), and no start-at-login value (the
#   program asks for that itself);
# - installing again over a running copy quits it first, and keeps the
#   user's start at login;
# - the uninstaller quits a running copy and leaves nothing but the sessions
#   in Downloads\MyChron and the log: no program, shortcut, entry, Run
#   value or settings;
# - installed into a folder of the racer's own (/D=), the program goes into
#   an "Ombrel Link" folder inside it, and neither the install nor the
#   uninstall touches the README.txt and LICENSE.txt already there; a folder
#   named "Ombrel Link" that holds the racer's own files is refused (status
#   2), and nothing is installed.
# It also opens the installed folder in Wine's file window and keeps a
# screenshot of it (explorer-installed.png), in which the programs show the
# bolt as their icon.
#
#   OMBREL_VERSION=1.1.0 installer-check.sh SETUP.exe SCREENSHOT_DIR -- WINE...
# WINE runs a Windows program; WINEPREFIX and DISPLAY (the run's Xvfb) come
# from the environment. Without a display it skips (status 77): the tray
# program and the file window need one.
set -euo pipefail
setup=$1
shots=$2
shift 3
wine=("$@")
fail() { echo "installer-check: $*" >&2; exit 1; }
[[ -f "$setup" ]] || fail "$setup is missing: makensis (Debian package nsis) was not found when the build was configured"
[[ -n "${WINEPREFIX:-}" ]] || fail "WINEPREFIX is not set"
if [[ -z "${DISPLAY:-}" ]]; then
  echo "installer-check: no X display (Xvfb) for the tray program and the file window: skipped"
  exit 77
fi

win() { "${wine[@]}" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
user_dir="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)"
[[ -n "$user_dir" ]] || fail "the prefix has no user folder"
user="$(basename "$user_dir")"
install_dir="$user_dir/AppData/Local/Programs/Ombrel Link"
install_win="C:\\users\\$user\\AppData\\Local\\Programs\\Ombrel Link"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrel Link.lnk"
config_dir="$user_dir/AppData/Roaming/Ombrel Link"
log_dir="$user_dir/AppData/Local/Ombrel Link"
sessions="$user_dir/Downloads/MyChron"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ombrel Link'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
session="installer-check-$$.xrz"

tray_pid=""
explorer_pid=""
cleanup() {
  for pid in "$tray_pid" "$explorer_pid"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -f "$sessions/$session"
}
trap cleanup EXIT

# Nothing of an earlier run: a test that failed half-way may have left it.
rm -rf "$install_dir" "$shortcut" "$config_dir" "$user_dir/Documents/Racing" "$user_dir/Documents/Ombrel Link"
win reg delete "$uninstall_key" /f >/dev/null || true
win reg delete "$run_key" /v "Ombrel Link" /f >/dev/null || true

# Polls COMMAND... for up to 60 s.
within_a_minute() {
  local i
  for ((i = 0; i < 300; i++)); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}

install() {
  win start /wait /unix "$(realpath "$setup")" /S >/dev/null || fail "the silent install failed"
}

# Starts the installed tray program on a free bridge port, the logger
# nowhere (a refused loopback port), and waits for its bridge to answer.
start_tray() {
  local port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  DURUZAV_IRIV_KEEPALIVE_PORT=9 DURUZAV_IRIV_TIMEOUT_MS=500 DURUZAV_IRIV_ATTEMPTS=1 \
    "${wine[@]}" "$install_win\\Ombrel Link.exe" tray --device 127.0.0.1:9 --port "$port" </dev/null >/dev/null 2>&1 &
  tray_pid=$!
  bridge_up() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
  within_a_minute bridge_up || fail "the installed Ombrel Link.exe did not start its bridge"
}
tray_ended() { ! kill -0 "$tray_pid" 2>/dev/null; }
# It ended as Quit in its menu ends it: with status 0, not killed.
quit_cleanly() {
  local status=0
  wait "$tray_pid" || status=$?
  tray_pid=""
  ((status == 0)) || fail "$1 ended Ombrel Link with status $status instead of quitting it"
}

# A value as `reg query` shows it: "    NAME    TYPE    DATA".
# The pixels of the picture in the bolt's purple (its gradient runs from
# about #A787FA to #7B5CF0); Wine's icon for a program without one has none.
bolt_pixels() {
  convert "$1" -alpha off -depth 8 txt:- | awk 'NR > 1 {
    split($2, c, /[(),]/); r = c[2]; g = c[3]; b = c[4]
    if (b > 200 && r > 80 && r < 200 && g < 150 && b - g > 80) n++
  } END { print n + 0 }'
}

# Wine's file window on the installed folder, as a screenshot: the two
# programs and the uninstaller each show the bolt (about 40 purple pixels
# each at 16 px), so fewer than 60 means a program lacks it.
file_window() {
  local shot="$shots/explorer-installed.png" window="" i
  mkdir -p "$shots"
  "${wine[@]}" explorer "$install_win" </dev/null >/dev/null 2>&1 &
  explorer_pid=$!
  for ((i = 0; i < 300; i++)); do
    window="$(xdotool search --onlyvisible --name '^Ombrel Link$' 2>/dev/null | head -1 || true)"
    if [[ -n "$window" ]] && import -window "$window" "$shot" 2>/dev/null && (($(bolt_pixels "$shot") >= 60)); then
      break
    fi
    sleep 0.2
  done
  kill "$explorer_pid" 2>/dev/null || true
  wait "$explorer_pid" 2>/dev/null || true
  explorer_pid=""
  [[ -n "$window" ]] || fail "Wine's file window on the installed folder did not open"
  (($(bolt_pixels "$shot") >= 60)) || fail "the file window does not show the bolt as the programs' icon: $shot"
  echo "installer-check: the file window shows the bolt as the programs' icon: $shot"
}

reg_value() { win reg query "$1" /v "$2" | awk -F '    ' -v v="$2" '$2 == v { print $4 }'; }

# The install.
install
for f in "Ombrel Link.exe" ombrel-link.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt MYCHRON_WIFI.txt "Uninstall Ombrel Link.exe"; do
  [[ -f "$install_dir/$f" ]] || fail "the install lacks $f"
done
[[ -f "$shortcut" ]] || fail "the install made no Start-menu shortcut"
[[ "$(reg_value "$uninstall_key" DisplayName)" == "Ombrel Link" ]] || fail "no entry for Settings > Apps"
[[ "$(reg_value "$uninstall_key" DisplayVersion)" == "${OMBREL_VERSION:?}" ]] || fail "the entry's version is not $OMBREL_VERSION"
[[ "$(reg_value "$uninstall_key" Publisher)" == "Ombrel" ]] || fail "the entry names no publisher"
[[ "$(reg_value "$uninstall_key" DisplayIcon)" == "$install_win\\Ombrel Link.exe,0" ]] || fail "the entry's icon is not the program's"
size=$(($(reg_value "$uninstall_key" EstimatedSize)))
((size > 1000)) || fail "the entry's size is $size KiB"
[[ "$(reg_value "$uninstall_key" UninstallString)" == "\"$install_win\\Uninstall Ombrel Link.exe\"" ]] ||
  fail "the entry does not run the uninstaller"
[[ -z "$(reg_value "$run_key" "Ombrel Link")" ]] || fail "the installer switched start at login on"
cmp -s "$install_dir/ombrel-link.exe" "$(dirname "$setup")/release/ombrel-link.exe" || fail "the installed ombrel-link.exe is not the release's"
echo "installer-check: installed: the programs and texts, the shortcut, the entry for Settings > Apps ($size KiB)"
file_window

# What the racer's use leaves: greeted, start at login on, saving
# automatically, a saved session.
mkdir -p "$config_dir" "$sessions"
: >"$config_dir/welcome-shown"
printf 'save-new-sessions-automatically=on\n' >"$config_dir/settings"
: >"$config_dir/settings.lock"
printf 'session' >"$sessions/$session"
win reg add "$run_key" /v "Ombrel Link" /d "\"$install_win\\Ombrel Link.exe\" tray" /f >/dev/null
start_tray
install
within_a_minute tray_ended || fail "installing over a running Ombrel Link did not quit it"
quit_cleanly "installing over it"
[[ -n "$(reg_value "$run_key" "Ombrel Link")" ]] || fail "installing again switched start at login off"
[[ -f "$install_dir/Ombrel Link.exe" ]] || fail "installing again left no program"
echo "installer-check: installing over a running copy quit it and kept start at login"

# The uninstall, with the program running. The uninstaller runs a copy of
# itself from the temporary folder and returns at once: wait for its entry
# to go, its last step.
start_tray
[[ -f "$log_dir/Ombrel Link.log" ]] || within_a_minute test -f "$log_dir/Ombrel Link.log" || fail "the program wrote no log"
win "$install_win\\Uninstall Ombrel Link.exe" /S >/dev/null || fail "the silent uninstall failed"
entry_gone() { ! win reg query "$uninstall_key" >/dev/null 2>&1; }
within_a_minute entry_gone || fail "the uninstaller left the entry for Settings > Apps"
within_a_minute tray_ended || fail "the uninstaller did not quit the running Ombrel Link"
quit_cleanly "the uninstaller"
[[ ! -e "$install_dir" ]] || fail "the uninstaller left $(ls "$install_dir")"
[[ ! -e "$shortcut" ]] || fail "the uninstaller left the Start-menu shortcut"
[[ -z "$(reg_value "$run_key" "Ombrel Link")" ]] || fail "the uninstaller left start at login on"
[[ ! -e "$config_dir" ]] || fail "the uninstaller left $config_dir: $(ls "$config_dir")"
[[ -f "$sessions/$session" ]] || fail "the uninstaller took the saved session"
[[ -f "$log_dir/Ombrel Link.log" ]] || fail "the uninstaller took the log"
echo "installer-check: uninstalled with the program running: it quit, and only the sessions and the log are left"

# A folder of the racer's own, chosen for the install.
chosen="$user_dir/Documents/Racing"
chosen_win="C:\\users\\$user\\Documents\\Racing"
# The files in a folder (not its folders), each with what it holds.
own_files() {
  local f
  for f in "$1"/*; do
    if [[ -f "$f" ]]; then printf '%s=%s\n' "$(basename "$f")" "$(cat "$f")"; fi
  done
}
rm -rf "$chosen"
mkdir -p "$chosen"
printf 'my own notes' >"$chosen/README.txt"
printf 'my own licence' >"$chosen/LICENSE.txt"
mine="$(own_files "$chosen")"
win start /wait /unix "$(realpath "$setup")" /S "/D=$chosen_win" >/dev/null || fail "the silent install into $chosen_win failed"
for f in "Ombrel Link.exe" ombrel-link.exe README.txt LICENSE.txt "Uninstall Ombrel Link.exe"; do
  [[ -f "$chosen/Ombrel Link/$f" ]] || fail "the install into $chosen_win lacks Ombrel Link\\$f"
done
[[ "$(reg_value "$uninstall_key" InstallLocation)" == "$chosen_win\\Ombrel Link" ]] ||
  fail "the install into $chosen_win is not in a folder of its own: $(reg_value "$uninstall_key" InstallLocation)"
[[ "$(own_files "$chosen")" == "$mine" ]] ||
  fail "the install changed the racer's own files in $chosen_win: $(ls "$chosen")"
win "$chosen_win\\Ombrel Link\\Uninstall Ombrel Link.exe" /S >/dev/null || fail "the silent uninstall from $chosen_win failed"
within_a_minute entry_gone || fail "the uninstaller in $chosen_win left the entry for Settings > Apps"
within_a_minute test ! -e "$chosen/Ombrel Link" || fail "the uninstaller left $(ls "$chosen/Ombrel Link")"
[[ "$(own_files "$chosen")" == "$mine" ]] || fail "the uninstaller changed the racer's own files in $chosen_win: $(ls "$chosen")"
echo "installer-check: installed into a folder of its own inside the one chosen, and uninstalled, the racer's files there untouched"

# A folder named after the program that holds the racer's own files (here
# named by an old entry for Settings > Apps, as /D= cannot carry a space).
theirs="$user_dir/Documents/Ombrel Link"
rm -rf "$theirs"
mkdir -p "$theirs"
printf 'my own notes' >"$theirs/README.txt"
win reg add "$uninstall_key" /v InstallLocation /d "C:\\users\\$user\\Documents\\Ombrel Link" /f >/dev/null
status=0
win start /wait /unix "$(realpath "$setup")" /S >/dev/null || status=$?
((status == 2)) || fail "installing into a folder of the racer's own files ended with status $status, not 2"
[[ "$(own_files "$theirs")" == "README.txt=my own notes" ]] || fail "the refused install changed $theirs: $(ls "$theirs")"
[[ ! -e "$install_dir" ]] || fail "the refused install installed into $install_dir"
win reg delete "$uninstall_key" /f >/dev/null || true
echo "installer-check: a folder of the racer's own files named Ombrel Link is refused, and left as it was"

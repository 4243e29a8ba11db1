#!/bin/sh
# Brings up the test run's Wine (WINEPREFIX, HOME and DISPLAY come from the
# environment): one persistent wineserver, the prefix booted, and a keeper
# process that holds Wine's desktop for the whole run.
#   wine-up.sh KEEPER_EXE READY_FILE
#
# Wine's desktop process (explorer.exe, which also holds the notification
# area) is started by the first program that needs it, takes that program's
# display and keeps its standard output and error open until the desktop has
# been idle for a while. Started by a test, it would keep CTest waiting for
# that test's output while other tests run; started by the keeper, it has
# the run's display and /dev/null. A wineserver left over from listing the
# tests (without a display) is ended first.
set -u
keeper=$1
ready=$2
wineserver=/usr/lib/wine/wineserver64
wine=/usr/lib/wine/wine64

"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
# No window manager runs on the display, and Wine would wait for one.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1

rm -f "$ready"
OMBREL_DESKTOP_KEEPER=$ready "$wine" "$keeper" --gtest_filter=DesktopKeeper.HoldsWinesDesktop \
  </dev/null >/dev/null 2>&1 &
i=0
while [ ! -s "$ready" ] && [ $i -lt 600 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ ! -s "$ready" ]; then
  echo "The desktop keeper did not start in 60 s: a test may wait for Wine's desktop process to let go of its output."
fi
exit 0

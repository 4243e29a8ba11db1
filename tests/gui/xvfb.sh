#!/bin/sh
# An X display of the test run's own for Wine's windows and its notification
# area: an Xvfb on a display number it finds free itself.
#   xvfb.sh start STATE   starts it; STATE then holds "DISPLAY PID"
#   xvfb.sh stop STATE    ends the Xvfb that STATE names and removes STATE
# Without Xvfb, start says so, leaves no STATE and succeeds: the tests that
# need the display then skip, and the rest run without one.
set -u
what=$1
state=$2

stop() {
  [ -f "$state" ] || return 0
  pid=$(cut -d' ' -f2 "$state")
  rm -f "$state"
  # Only the Xvfb this script started.
  if [ -n "$pid" ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null
  fi
  return 0
}

case "$what" in
  stop)
    stop
    ;;
  start)
    stop
    if ! command -v Xvfb >/dev/null 2>&1; then
      echo "Xvfb is not installed (Debian: apt-get install xvfb): the tests of the notification area will skip."
      exit 0
    fi
    dir=$(dirname "$state")
    mkdir -p "$dir"
    number="$state.number"
    rm -f "$number"
    # -noreset: the server stays as it is when Wine's last window closes;
    # -wr: a white desktop, for screenshots people look at.
    Xvfb -displayfd 3 -noreset -wr -nolisten tcp -screen 0 1024x768x24 3>"$number" >"$state.log" 2>&1 </dev/null &
    pid=$!
    i=0
    while [ ! -s "$number" ]; do
      if ! kill -0 "$pid" 2>/dev/null || [ $i -ge 100 ]; then
        echo "Xvfb did not start:"
        cat "$state.log"
        kill "$pid" 2>/dev/null
        exit 1
      fi
      sleep 0.1
      i=$((i + 1))
    done
    echo ":$(tr -d '\n' <"$number") $pid" >"$state"
    rm -f "$number"
    echo "Xvfb on $(cut -d' ' -f1 "$state")"
    ;;
  *)
    echo "usage: xvfb.sh start|stop STATE" >&2
    exit 2
    ;;
esac

#!/bin/sh
# Runs a command on the test run's X display (see xvfb.sh), or with no
# display at all when that Xvfb is not running: never on the user's own.
#   with-display.sh STATE COMMAND...
state=$1
shift
unset DISPLAY
if [ -f "$state" ]; then
  display=$(cut -d' ' -f1 "$state")
  pid=$(cut -d' ' -f2 "$state")
  if [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = Xvfb ]; then
    DISPLAY=$display
    export DISPLAY
  fi
fi
exec "$@"

#!/bin/sh
# Runs a command on the test run's X display (see xvfb.sh), or with no
# display at all when that Xvfb is not running: never on the user's own.
#   with-display.sh STATE COMMAND...
#
# Now and then, on a busy machine, a test under Wine ends with a failing
# status in a hundredth of a second and without a line of output: before
# Wine could have run any of the test program (a test program that lists
# no test at all takes a quarter of a second). Wine then says nothing, as
# WINEDEBUG=-all silences its own error messages. For such an end this
# script says what it saw on standard error: the status (or the signal),
# the time taken and whether the run's wineserver was listening.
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

# The wineserver's socket for WINEPREFIX, as Debian's Wine finds it: the
# folder named in the prefix's "wineserver" file, then server-DEV-INODE.
server_socket() {
  prefix=${WINEPREFIX_SEEN:-}
  [ -n "$prefix" ] && [ -d "$prefix" ] || return 1
  dir=$(cat "$prefix/wineserver" 2>/dev/null) || return 1
  id=$(stat -c '%D-%i' "$prefix") || return 1
  ino=$(printf '%x' "${id#*-}")
  echo "${TMPDIR:-/tmp}/$dir/server-${id%-*}-$ino/socket"
}

# What is run: Wine itself (after "env" and its settings), and with which prefix.
WINEPREFIX_SEEN=${WINEPREFIX:-}
under_wine=
for a in "$@"; do
  case "$a" in
    env) ;;
    WINEPREFIX=*) WINEPREFIX_SEEN=${a#WINEPREFIX=} ;;
    *=*) ;;
    */wine64 | wine64)
      under_wine=1
      break
      ;;
    *) break ;;
  esac
done

# The command runs as a child that the system ends should this shell be
# killed (CTest kills a test that timed out), as it would have been had
# this shell been replaced by it.
if ! command -v setpriv >/dev/null 2>&1; then
  exec "$@"
fi
started=$(date +%s%N)
setpriv --pdeathsig KILL -- "$@"
status=$?
ms=$((($(date +%s%N) - started) / 1000000))
if [ -n "$under_wine" ] && [ "$status" -ne 0 ] && [ "$ms" -lt 1000 ]; then
  if [ "$status" -gt 128 ]; then
    how="was ended by signal $((status - 128))"
  else
    how="ended with status $status"
  fi
  socket=$(server_socket) || socket=
  if [ -z "$socket" ]; then
    server="no wineserver socket could be named for WINEPREFIX=$WINEPREFIX_SEEN"
  elif [ -S "$socket" ]; then
    server="the wineserver's socket $socket is there"
  else
    server="the wineserver's socket $socket is missing"
  fi
  echo "with-display.sh: $(date -u +%H:%M:%S.%N | cut -c1-12) UTC: the command $how after $ms ms, before a test program under Wine could have run; $server. The command: $*" >&2
fi
exit "$status"

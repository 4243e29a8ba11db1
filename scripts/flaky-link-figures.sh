#!/usr/bin/env bash
# Figures of the device link against misbehaving loggers, with the program's
# default patience (8 attempts, 1 s retry delay, 15 s frame time-out, 4 s
# keepalive stall): how many drops a large download survives, how long `get`
# takes to give up on a logger that stalls on every connection, and how long
# `/status` takes to notice a switched-off MyChron 5 and to find it again.
# Everything runs on 127.0.0.1 against the bundled simulator.
#
#   bash scripts/flaky-link-figures.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
build=${1:-build/linux}
link="$build/ombrel-link"
sim="$build/mychron-sim"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }

# Starts the simulator with the given options; sets tcp and udp to its ports.
source "$(dirname "$0")/simulator.sh"
start_sim() {
  start_simulator "$sim" "$work/sim.$RANDOM" "$@"
  pids+=("$SIM_PID")
  sim_pid=$SIM_PID tcp=$SIM_TCP udp=$SIM_UDP
}

echo "== A 3,000,000-byte session dropped every 96,775 bytes (30 drops), default attempts"
mkdir -p "$work/files" "$work/out1"
head -c 3000000 /dev/urandom >"$work/files/a_0001.xrk"
start_sim --dir "$work/files" --drop-after-bytes 96775 --drop-every-time
t=$(now)
set +e
DURUZAV_IRIV_KEEPALIVE_PORT=$udp "$link" --device "127.0.0.1:$tcp" get a_0001.xrk -o "$work/out1" \
  >"$work/get1.out" 2>"$work/get1.err"
rc=$?
set -e
took=$(since "$t")
if cmp -s "$work/files/a_0001.xrk" "$work/out1/a_0001.xrk"; then same=byte-identical; else same=DIFFERENT; fi
echo "status $rc, $(grep -c 'Reconnecting' "$work/get1.err") reconnections, file $same, ${took} s"
kill "$sim_pid"

echo
echo "== A logger that answers the keepalive 3 times, then stalls on every connection"
for settings in "default" "short"; do
  start_sim --generate 1 --keepalive-answers 3 --stall-on-connect --stall-every-time
  env=(DURUZAV_IRIV_KEEPALIVE_PORT=$udp)
  if [ "$settings" = short ]; then env+=(DURUZAV_IRIV_TIMEOUT_MS=3000 DURUZAV_IRIV_RETRY_DELAY_MS=200); fi
  t=$(now)
  set +e
  env "${env[@]}" "$link" --device "127.0.0.1:$tcp" list >/dev/null 2>"$work/stall.err"
  rc=$?
  set -e
  took=$(since "$t")
  early=$(grep -c "stopped answering its keepalive" "$work/stall.err" || true)
  echo "$settings settings: status $rc after ${took} s, $early of 8 attempts ended by the stall rule"
  kill "$sim_pid"
done

echo
echo "== /status of serve in front of a MyChron 5 (no keepalive answers), polled every second"
start_sim --model 5 --generate 1
port=$(( 47000 + RANDOM % 900 ))
DURUZAV_IRIV_KEEPALIVE_PORT=$udp "$link" --device "127.0.0.1:$tcp" serve --port "$port" >/dev/null 2>&1 &
pids+=($!)
found() { curl -s "http://127.0.0.1:$port/status" | grep -o '"found":[a-z]*' | cut -d: -f2; }
for _ in $(seq 50); do
  if [ "$(found)" = true ]; then break; fi
  sleep 0.2
done
echo "before: found $(found)"
sleep 5  # a greeting some seconds old, as after a while of polling
kill "$sim_pid"
t=$(now)
while [ "$(found)" != false ]; do sleep 1; done
echo "switched off: found false after $(since "$t") s"
start_sim --model 5 --generate 1 --port "$tcp" --keepalive-port "$udp"
t=$(now)
while [ "$(found)" != true ]; do sleep 1; done
echo "switched on again: found true after $(since "$t") s"

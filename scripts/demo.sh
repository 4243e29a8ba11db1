#!/usr/bin/env bash
# The demo on a built tree: starts the bundled logger simulator on 127.0.0.1
# with a few generated sessions, lists them with ombrel-link and saves them
# all into a folder of the build, then stops the simulator on every way out.
#
#   scripts/demo.sh [BUILD_DIR]      (default build/linux)
#
# Only loopback is used: the program is pointed at the simulator with
# --device 127.0.0.1:PORT and DURUZAV_IRIV_KEEPALIVE_PORT, never at a logger.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build/linux}"
link="$build/ombrel-link"
sim="$build/mychron-sim"
for program in "$link" "$sim"; do
  if [[ ! -x "$program" ]]; then
    echo "demo: $program is missing. Build first: cmake --preset linux && cmake --build --preset linux" >&2
    exit 1
  fi
done

demo="$build/demo"
out="$demo/MyChron"
rm -rf "$demo"
mkdir -p "$demo"
simlog="$demo/mychron-sim.log"

# Ephemeral ports; a slight delay per piece so the transfer looks like Wi-Fi.
source scripts/simulator.sh
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_simulator "$sim" "$simlog" --generate 4 --seed 7 --delay-ms 1 || { echo "demo: see above" >&2; exit 1; }
tcp="$SIM_TCP" udp="$SIM_UDP"

export DURUZAV_IRIV_KEEPALIVE_PORT="$udp"
export DURUZAV_IRIV_TIMEOUT_MS=5000 DURUZAV_IRIV_RETRY_DELAY_MS=200 DURUZAV_IRIV_ATTEMPTS=3
device="127.0.0.1:$tcp"

echo "== Logger simulator on $device (keepalive on udp $udp)"
echo
echo "== ombrel-link --device $device list"
"$link" --device "$device" list
echo
echo "== ombrel-link --device $device get all -o $out"
"$link" --device "$device" get all -o "$out"
echo
echo "== The sessions are in $(cd "$out" && pwd):"
ls -l "$out"

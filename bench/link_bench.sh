#!/usr/bin/env bash
# `ombrel-link get` of a 3,000,000-byte session over a link with delay, jitter
# and loss, beside a bare stop-and-wait client (bench/bare_get.cpp) over the
# same link and against the limit the link implies: one piece per round trip,
# piece size / RTT, with the RTT that ping measures in the same round (100
# pings before the two downloads and 100 after them, averaged). Rounds
# of the program and the bare client are interleaved (their order swapped
# every round), each round once on an idle machine and once with as many
# spinning processes as cores less one; the table gives medians and ratios,
# and the reconnects that the program logged and the simulator's connections.
#
# The link, all of it made here and removed again on exit (also on failure):
#
#   namespace lb-sim-PID                          namespace lb-cli-PID
#     mychron-sim on 127.0.0.1 (no --delay-ms)      ombrel-link, bare_get
#     nft dnat 192.168.77.1 -> 127.0.0.1            |
#     tap lbsPID 192.168.77.1/24                    tap lbcPID 192.168.77.2/24
#        |                                             |
#        vde_plug tap://lbsPID = wirefilter -d 2+1 = vde_plug tap://lbcPID
#        (joined by dpipe; each vde_plug runs inside its namespace)
#
# Facts behind it, found on these machines:
# - The kernel has no netem (`tc qdisc add ... netem` says "Specified qdisc
#   kind is unknown"), so wirefilter delays the frames: `-d 2+1` is 2 ms plus
#   or minus 1 ms each way, so ping sees about 4 ms.
# - Debian 12 splits vde2: vde_plug and dpipe come from `vdeplug` (with the
#   tap:// plug), wirefilter from `vde-wirefilter`. A tap is attached by name in
#   the namespace of the process that opens it, so each vde_plug is started
#   with `ip netns exec`; the taps are made beforehand (`ip tuntap add`) so
#   that their addresses can be set before the plugs attach.
# - The simulator listens on 127.0.0.1 only; in its namespace an nftables dnat
#   rule, with net.ipv4.conf.TAP.route_localnet=1, takes 192.168.77.1 (TCP and
#   the UDP keepalive) to it.
# - Loss is an nftables rule on the input of each tap (`numgen random mod 100
#   < N drop`): N % of the frames each way, the keepalive's included.
# No address outside the two namespaces is ever used: the client's namespace
# has no route but 192.168.77.0/24.
#
#   sudo bash bench/link_bench.sh [BUILD_DIR]      (default build/bench; root)
#   ROUNDS=5 LOSSES="0 1 5" PIECE=4096 for other figures (these are the defaults)
set -euo pipefail
build=${1:-build/bench}
rounds=${ROUNDS:-5}
read -r -a losses <<<"${LOSSES:-0 1 5}"
piece=${PIECE:-4096}  # the simulator's default piece size, given explicitly
size=3000000
link="$build/ombrel-link"
sim="$build/mychron-sim"
bare="$build/bench/bare_get"

for p in "$link" "$sim" "$bare"; do
  [ -x "$p" ] || { echo "$p is missing: build first (make bench)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "network namespaces need root" >&2; exit 1; }
for c in ip nft wirefilter vde_plug dpipe ping; do
  command -v "$c" >/dev/null || { echo "$c is missing: bash scripts/install-deps.sh bench" >&2; exit 1; }
done
unset "${!DURUZAV_IRIV_@}"

ns_sim="lb-sim-$$" ns_cli="lb-cli-$$" tap_sim="lbs$$" tap_cli="lbc$$"
addr_sim=192.168.77.1 addr_cli=192.168.77.2
work=$(mktemp -d)
link_pid="" SIM_PID="" spin=()

stop_load() {
  local p
  for p in "${spin[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${spin[@]}"; do wait "$p" 2>/dev/null || true; done
  spin=()
}
start_load() {
  local i
  for i in $(seq 1 $(($(nproc) - 1))); do
    (while :; do :; done) &
    spin+=($!)
  done
}
cleanup() {
  stop_load
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  if [ -n "$link_pid" ]; then kill -- "-$link_pid" 2>/dev/null || true; wait "$link_pid" 2>/dev/null || true; fi
  ip netns del "$ns_sim" 2>/dev/null || true
  ip netns del "$ns_cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The two namespaces, their taps, and the wire between them.
ip netns add "$ns_sim"
ip netns add "$ns_cli"
ip -n "$ns_sim" tuntap add dev "$tap_sim" mode tap
ip -n "$ns_cli" tuntap add dev "$tap_cli" mode tap
ip -n "$ns_sim" addr add "$addr_sim/24" dev "$tap_sim"
ip -n "$ns_cli" addr add "$addr_cli/24" dev "$tap_cli"
for ns in "$ns_sim" "$ns_cli"; do ip -n "$ns" link set lo up; done
ip -n "$ns_sim" link set "$tap_sim" up
ip -n "$ns_cli" link set "$tap_cli" up
ip netns exec "$ns_sim" sysctl -qw "net.ipv4.conf.$tap_sim.route_localnet=1"
ip netns exec "$ns_sim" nft -f - <<EOF
table ip lb_nat {
  chain pre { type nat hook prerouting priority dstnat; iifname "$tap_sim" ip daddr $addr_sim meta l4proto { tcp, udp } dnat to 127.0.0.1; }
}
EOF
dpipe ip netns exec "$ns_sim" vde_plug "tap://$tap_sim" = wirefilter -d 2+1 = \
  ip netns exec "$ns_cli" vde_plug "tap://$tap_cli" >"$work/wire.log" 2>&1 &
link_pid=$!

# N % loss each way (0: none).
set_loss() {
  local ns tap
  for ns in "$ns_sim" "$ns_cli"; do
    if [ "$ns" = "$ns_sim" ]; then tap=$tap_sim; else tap=$tap_cli; fi
    ip netns exec "$ns" nft delete table inet lb_loss 2>/dev/null || true
    [ "$1" -eq 0 ] && continue
    ip netns exec "$ns" nft -f - <<EOF
table inet lb_loss {
  chain input { type filter hook input priority filter; iifname "$tap" numgen random mod 100 < $1 drop; }
}
EOF
  done
}

# The session, and the simulator in its namespace.
mkdir -p "$work/files" "$work/home" "$work/t"
head -c "$size" /dev/urandom >"$work/files/a_0001.xrk"
source "$(dirname "$0")/../scripts/simulator.sh"
start_simulator ip "$work/sim.log" netns exec "$ns_sim" "$sim" --dir "$work/files" --piece-size "$piece"
tcp=$SIM_TCP udp=$SIM_UDP
connections() { grep -c ': accepted' "$work/sim.log" || true; }

up=0
for _ in $(seq 1 50); do
  if ip netns exec "$ns_cli" ping -q -c 1 -W 1 "$addr_sim" >/dev/null 2>&1; then up=1 && break; fi
  sleep 0.1
done
[ "$up" -eq 1 ] || { echo "the link does not carry pings:" >&2; cat "$work/wire.log" >&2; exit 1; }

now() { date +%s.%N; }
# The average RTT in ms of 100 pings 10 ms apart.
ping_rtt() {
  local out
  out=$(ip netns exec "$ns_cli" ping -q -c 100 -i 0.01 -W 1 "$addr_sim" 2>&1 || true)
  sed -nE 's|^rtt [^=]*= [0-9.]+/([0-9.]+)/.*|\1|p' <<<"$out"
}
# Appends "SECONDS RECONNECTS CONNECTIONS OK" of one `get` to $1.
run_program() {
  local out="$work/out" before t rc=0 ok=1 took
  rm -rf "$out" && mkdir -p "$out"
  before=$(connections)
  t=$(now)
  HOME="$work/home" DURUZAV_IRIV_KEEPALIVE_PORT=$udp timeout 600 ip netns exec "$ns_cli" \
    "$link" --device "$addr_sim:$tcp" get a_0001.xrk -o "$out" >"$work/get.out" 2>"$work/get.err" || rc=$?
  took=$(echo "$(now) $t" | awk '{ printf "%.3f", $1 - $2 }')
  if [ "$rc" -ne 0 ] || ! cmp -s "$work/files/a_0001.xrk" "$out/a_0001.xrk"; then
    ok=0
    cp "$work/get.err" "$work/failed-get.$(date +%s%N).err"
  fi
  echo "$took $(grep -c 'Reconnecting in' "$work/get.err" || true) $(($(connections) - before)) $ok" >>"$1"
}
# Appends "SECONDS 0 CONNECTIONS OK" of one bare download to $1.
run_bare() {
  local before t rc=0 took
  before=$(connections)
  t=$(now)
  timeout 600 ip netns exec "$ns_cli" "$bare" "$addr_sim:$tcp" a_0001.xrk "$size" >/dev/null 2>&1 || rc=$?
  took=$(echo "$(now) $t" | awk '{ printf "%.3f", $1 - $2 }')
  echo "$took 0 $(($(connections) - before)) $((rc == 0))" >>"$1"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }

echo "link: wirefilter -d 2+1 between two namespaces; $size bytes in pieces of $piece bytes; $rounds rounds"
echo "idle and with $(($(nproc) - 1)) spinning processes; $(nproc) cores"
for loss in "${losses[@]}"; do
  set_loss "$loss"
  for r in $(seq 1 "$rounds"); do
    for load in idle loaded; do
      if [ "$load" = loaded ]; then
        start_load
        sleep 0.5  # the spinners up and running
      fi
      base="$work/t/$loss.$load"
      rtt_before=$(ping_rtt)
      if [ $((r % 2)) -eq 1 ]; then
        run_program "$base.get"
        run_bare "$base.bare"
      else
        run_bare "$base.bare"
        run_program "$base.get"
      fi
      echo "$rtt_before $(ping_rtt)" | awk '{ printf "%.3f\n", ($1 + $2) / 2 }' >>"$base.rtt"
      stop_load
      echo "loss $loss %, $load, round $r: rtt $(tail -1 "$base.rtt") ms, get $(tail -1 "$base.get" | cut -d' ' -f1) s" \
        "($(tail -1 "$base.get" | cut -d' ' -f2) reconnects), bare $(tail -1 "$base.bare" | cut -d' ' -f1) s"
    done
  done
done
set_loss 0

echo
echo "Medians of $rounds rounds; rates in MB/s (10^6 bytes); limit = $piece B / RTT"
printf "%-5s %-6s %7s %7s %7s %7s %9s %10s %8s %10s %11s %8s\n" loss load "RTT ms" limit get bare \
  get/limit bare/limit get/bare reconnects connections failures
for loss in "${losses[@]}"; do
  for load in idle loaded; do
    base="$work/t/$loss.$load"
    rtt=$(median <"$base.rtt")
    get_s=$(cut -d' ' -f1 "$base.get" | median)
    bare_s=$(cut -d' ' -f1 "$base.bare" | median)
    reconnects=$(awk '{ s += $2 } END { print s }' "$base.get")
    conns=$(awk '{ s += $3 } END { print s }' "$base.get")
    fails=$(awk '{ s += 1 - $4 } END { print s }' "$base.get")/$(awk '{ s += 1 - $4 } END { print s }' "$base.bare")
    awk -v loss="$loss %" -v load="$load" -v rtt="$rtt" -v g="$get_s" -v b="$bare_s" -v piece="$piece" \
      -v size="$size" -v rc="$reconnects" -v cn="$conns" -v f="$fails" 'BEGIN {
        limit = piece / (rtt / 1000) / 1e6; gr = size / g / 1e6; br = size / b / 1e6
        printf "%-5s %-6s %7.2f %7.3f %7.3f %7.3f %9.2f %10.2f %8.2f %10d %11d %8s\n",
          loss, load, rtt, limit, gr, br, gr / limit, br / limit, gr / br, rc, cn, f }'
  done
done
echo "reconnects: the program's 'Reconnecting in' warnings over all rounds; connections: the simulator's,"
echo "for all the program's rounds; failures: program/bare rounds that did not bring the whole file"
ls "$work"/failed-get.*.err >/dev/null 2>&1 && tail -n 3 "$work"/failed-get.*.err
exit 0

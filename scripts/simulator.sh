# The logger simulator for scripts, sourced: start_simulator SIM LOG [OPTIONS...]
# starts it on 127.0.0.1 with ephemeral ports and sets SIM_PID, SIM_TCP and
# SIM_UDP from its first line ("mychron-sim: listening on 127.0.0.1 tcp PORT
# udp PORT"); stop_simulator ends it. Only loopback is ever used.

start_simulator() {
  local sim="$1" log="$2"
  shift 2
  "$sim" "$@" >"$log" 2>&1 &
  SIM_PID=$!
  SIM_TCP="" SIM_UDP=""
  local line
  for _ in $(seq 1 100); do
    line="$(grep -m1 'listening on 127.0.0.1 tcp' "$log" 2>/dev/null || true)"
    if [[ -n "$line" ]]; then
      SIM_TCP="$(sed -E 's/.* tcp ([0-9]+) udp ([0-9]+).*/\1/' <<<"$line")"
      SIM_UDP="$(sed -E 's/.* tcp ([0-9]+) udp ([0-9]+).*/\2/' <<<"$line")"
      return 0
    fi
    if ! kill -0 "$SIM_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "the simulator did not start:" >&2
  cat "$log" >&2
  return 1
}

stop_simulator() {
  if [[ -n "${SIM_PID:-}" ]] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}

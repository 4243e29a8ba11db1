#!/usr/bin/env bash
# Checks "MyChron simulator <version> for Windows.zip" as a site developer on
# Windows gets it: unpacked afresh, it holds mychron-sim.exe, a README.txt
# with Windows line ends, and the bridge's BRIDGE_API.md, openapi.yaml and
# example/index.html; the program, run from the unpacked folder under
# Wine, prints its ports and the Command Prompt line to paste; the Linux
# ombrel-link, pointed at it by the ports of that line, lists its sessions;
# and the line itself, pasted into Wine's cmd with `list` in place of `serve`,
# does the same with ombrel-link.exe. Only 127.0.0.1 is used.
#
#   scripts/sim-zip-check.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]   (default build/windows build/linux, built)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
win="${1:-build/windows}" linux="${2:-build/linux}"
win="$(cd "$win" && pwd)" linux="$(cd "$linux" && pwd)"
fail() { echo "sim-zip-check: $*" >&2; exit 1; }
version="$(sed -nE 's/^project\(OmbrelLink VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
zip="$win/MyChron simulator $version for Windows.zip"
[[ -f "$zip" ]] || fail "there is no $zip"

work="$(mktemp -d "$win/sim-zip-check.XXXXXX")"
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/unpacked"
[[ "$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')" == \
   "./BRIDGE_API.md ./README.txt ./example/index.html ./mychron-sim.exe ./openapi.yaml " ]] ||
  fail "the zip holds other files than the simulator's: $(cd "$work/unpacked" && find . -type f)"
cmp -s "$work/unpacked/openapi.yaml" docs/openapi.yaml || fail "the zip's openapi.yaml is not docs/openapi.yaml"
grep -q $'\r$' "$work/unpacked/README.txt" || fail "README.txt has no Windows line ends"
grep -qF "mychron-sim --port 40615 --keepalive-port 56324" "$work/unpacked/README.txt" ||
  fail "README.txt does not say how to keep the ports"
echo "sim-zip-check: $(basename "$zip") holds mychron-sim.exe, README.txt and the bridge's contract"

wine=(env -u DISPLAY HOME="$win/wine-home" WINEPREFIX="$win/wine" WINEDEBUG=-all
      WINEDLLOVERRIDES=winemenubuilder.exe=d /usr/lib/wine/wine64)
out="$work/sim.out"
(cd "$work/unpacked" && exec "${wine[@]}" mychron-sim.exe --generate 2 --for-seconds 120 >"$out" 2>"$work/sim.log") &
sim_pid=$!
paste=""
for _ in $(seq 1 600); do
  paste="$(tr -d '\r' <"$out" | grep -m1 -E '^set DURUZAV_IRIV_KEEPALIVE_PORT=[0-9]+&& ombrel-link --device 127\.0\.0\.1:[0-9]+ serve$' || true)"
  [[ -n "$paste" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$paste" ]] || fail "mychron-sim.exe printed no line to paste: $(cat "$out" "$work/sim.log")"
udp="$(sed -E 's/^set DURUZAV_IRIV_KEEPALIVE_PORT=([0-9]+)&&.*/\1/' <<<"$paste")"
tcp="$(sed -E 's/.*--device 127\.0\.0\.1:([0-9]+) serve$/\1/' <<<"$paste")"
echo "sim-zip-check: mychron-sim.exe, run from the unpacked zip under Wine, printed: $paste"

quick=(DURUZAV_IRIV_TIMEOUT_MS=3000 DURUZAV_IRIV_RETRY_DELAY_MS=100 DURUZAV_IRIV_ATTEMPTS=2)
listing="$(env "${quick[@]}" DURUZAV_IRIV_KEEPALIVE_PORT="$udp" timeout 60 "$linux/ombrel-link" \
  --device "127.0.0.1:$tcp" list 2>&1)" || fail "the Linux ombrel-link could not list the sessions: $listing"
grep -qF a_0001.xrz <<<"$listing" && grep -qF a_0002.xrz <<<"$listing" ||
  fail "the Linux ombrel-link does not list the simulator's sessions: $listing"
echo "sim-zip-check: the Linux ombrel-link lists its sessions"

pasted="$(cd "$win" && env "${quick[@]}" timeout 120 "${wine[@]}" cmd /c "${paste% serve} list" 2>&1)" ||
  fail "the pasted line with list failed in Wine's cmd: $pasted"
grep -qF a_0001.xrz <<<"$pasted" || fail "the pasted line with list does not show the sessions: $pasted"
echo "sim-zip-check: the pasted line, run by Wine's cmd with ombrel-link.exe and list, lists them too"

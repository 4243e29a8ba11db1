#!/usr/bin/env bash
# Checks the simulator's Debian package, mychron-sim, which the `deb` target
# builds beside ombrel-link's: its fields and files, the manual page, lintian
# (no error and no warning); and, as root, that `dpkg -i` installs it, that the
# installed mychron-sim prints the line that points ombrel-link at it, that
# this very line, pasted into a shell with `list` in place of `serve`, lists
# the simulator's sessions with the build's ombrel-link, and that
# `apt-get remove` takes it away again. Not root: the install is skipped.
#
#   scripts/sim-deb-check.sh [BUILD_DIR]      (default build/linux, already built)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build/linux}"
fail() { echo "sim-deb-check: $*" >&2; exit 1; }
source scripts/package-check.sh

shopt -s nullglob
debs=("$build"/package/mychron-sim_*.deb)
if [[ ${#debs[@]} -eq 0 ]]; then
  cmake --build "$build" --target deb >"$build/deb-build.log" 2>&1 || { cat "$build/deb-build.log" >&2; fail "the packages did not build"; }
  debs=("$build"/package/mychron-sim_*.deb)
fi
[[ ${#debs[@]} -eq 1 ]] || fail "expected one mychron-sim package in $build/package, found ${#debs[@]}"
deb="${debs[0]}"
version="$(sed -nE 's/^project\(OmbrelLink VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"

[[ "$(dpkg-deb -f "$deb" Package)" == mychron-sim ]] || fail "the package is not named mychron-sim"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package's version is not $version"
contents="$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$')"
want="$(printf '%s\n' ./usr/bin/mychron-sim ./usr/share/doc/mychron-sim/BRIDGE_API.md \
  ./usr/share/doc/mychron-sim/changelog.gz ./usr/share/doc/mychron-sim/copyright \
  ./usr/share/doc/mychron-sim/example/index.html ./usr/share/doc/mychron-sim/openapi.yaml \
  ./usr/share/man/man1/mychron-sim.1.gz)"
[[ "$(sort <<<"$contents")" == "$want" ]] || fail "the package holds other files than the simulator's: $contents"
manual="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/mychron-sim.1.gz | zcat)"
grep -qF '\fB\-\-drop\-after\-bytes\fR \fIN\fR' <<<"$manual" || fail "the manual page does not name --drop-after-bytes"
grep -qF 'ombrel\-link \-\-device 127.0.0.1:40615 serve' <<<"$manual" || fail "the manual page has no line to paste"
top="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/mychron-sim/changelog.gz | gzip -dc | head -1)"
[[ "$top" == "mychron-sim ($version) "* ]] || fail "the changelog's newest entry is not $version ($top)"
echo "sim-deb-check: $(basename "$deb") holds the simulator, its manual page, the documents and the bridge's contract"

lintian_clean sim-deb-check "$deb" "$build/lintian-sim.log"

install_for_check sim-deb-check mychron-sim "$deb" "$build/deb-sim-install.log"
[[ "$(command -v mychron-sim)" == /usr/bin/mychron-sim ]] || fail "mychron-sim is not /usr/bin/mychron-sim after the install"
/usr/bin/mychron-sim --help | grep -qF ' ombrel-link --device 127.0.0.1:40615 serve' ||
  fail "the installed mychron-sim --help shows no line to paste"

out="$build/deb-sim.out"
start_simulator /usr/bin/mychron-sim "$out" --generate 2 --seed 3 || fail "the installed simulator did not start"
paste="$(grep -m1 -E '^DURUZAV_IRIV_KEEPALIVE_PORT=[0-9]+ ombrel-link --device 127\.0\.0\.1:[0-9]+ serve$' "$out" || true)"
[[ "$paste" == "DURUZAV_IRIV_KEEPALIVE_PORT=$SIM_UDP ombrel-link --device 127.0.0.1:$SIM_TCP serve" ]] ||
  fail "the installed simulator printed no line to paste for its ports: $(cat "$out")"
listing="$(PATH="$root/$build:$PATH" DURUZAV_IRIV_TIMEOUT_MS=2000 DURUZAV_IRIV_RETRY_DELAY_MS=100 \
  DURUZAV_IRIV_ATTEMPTS=2 timeout 30 bash -c "${paste% serve} list" 2>&1)" ||
  fail "the pasted line with list failed: $listing"
grep -qF a_0001.xrz <<<"$listing" && grep -qF a_0002.xrz <<<"$listing" ||
  fail "the pasted line with list does not show the simulator's sessions: $listing"
stop_simulator
echo "sim-deb-check: the installed mychron-sim's pasted line lists its sessions with ombrel-link"

remove_after_check mychron-sim "$build/deb-sim-remove.log"
[[ ! -e /usr/bin/mychron-sim && ! -e /usr/share/man/man1/mychron-sim.1.gz ]] || fail "apt-get remove left the simulator behind"
echo "sim-deb-check: apt-get remove took it away"

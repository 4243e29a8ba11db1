#!/usr/bin/env bash
# Builds the Debian package and checks it: its fields and files, lintian
# (no error and no warning), the AppStream metadata (appstreamcli validate)
# and the launcher (desktop-file-validate); and, as root, that `dpkg -i`
# installs it, that the installed ombrel-link answers
# --version and lists the sessions of the logger simulator on 127.0.0.1, and
# that `apt-get remove` takes it away again. Not root: the install is
# skipped (CI runs as root).
#
#   scripts/deb-check.sh [BUILD_DIR]      (default build/linux, already built)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build/linux}"
fail() { echo "deb-check: $*" >&2; exit 1; }
source scripts/package-check.sh

rm -rf "$build/package"
cmake --build "$build" --target deb >"$build/deb-build.log" 2>&1 || { cat "$build/deb-build.log" >&2; fail "the package did not build"; }
shopt -s nullglob
debs=("$build"/package/ombrel-link_*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "expected one package in $build/package, found ${#debs[@]}"
deb="${debs[0]}"
version="$(sed -nE 's/^project\(OmbrelLink VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"

# The fields and the files.
[[ "$(dpkg-deb -f "$deb" Package)" == ombrel-link ]] || fail "the package is not named ombrel-link"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package's version is not $version"
contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/bin/ombrel-link ./usr/share/applications/app.ombrel.Link.desktop \
         ./usr/share/metainfo/app.ombrel.Link.metainfo.xml \
         ./usr/share/doc/ombrel-link/{README.md,THIRD-PARTY-NOTICES.txt,copyright,changelog.gz} \
         ./usr/share/doc/ombrel-link/docs/MYCHRON_WIFI.md ./usr/share/man/man1/ombrel-link.1.gz \
         ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/ombrel-link.png; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
if grep -vxE -e '\./usr/((bin|share|share/doc|share/icons|share/man)/)?' -e '\./usr/bin/ombrel-link' \
     -e '\./usr/share/(applications|metainfo|doc/ombrel-link|icons/hicolor|man/man1)(/.*)?' <<<"$contents"; then
  fail "the package holds the files above, which are not the program's"
fi
launcher="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/applications/app.ombrel.Link.desktop)"
grep -qx 'Exec=ombrel-link tray' <<<"$launcher" || fail "the launcher does not start the tray"
grep -qx 'Icon=ombrel-link' <<<"$launcher" || fail "the launcher does not name the icon"
if command -v desktop-file-validate >/dev/null; then
  tmp="$(mktemp --suffix=.desktop)"
  printf '%s\n' "$launcher" >"$tmp"
  desktop-file-validate "$tmp" || fail "the launcher is not a valid desktop entry"
  rm -f "$tmp"
fi
# The manual page is the help's: it tells each command's options.
manual="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/ombrel-link.1.gz | zcat)"
grep -qF '.SS get' <<<"$manual" || fail "the manual page has no section on get"
grep -qF '\fB\-o\fR, \fB\-\-output\fR' <<<"$manual" || fail "the manual page does not name get's -o"
echo "deb-check: $(basename "$deb") holds the program, the launcher, the icons, the manual page and the documents"

lintian_clean deb-check "$deb" "$build/lintian.log"

metainfo="$(mktemp -d)/app.ombrel.Link.metainfo.xml"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/metainfo/app.ombrel.Link.metainfo.xml >"$metainfo"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli does not accept the AppStream metadata"
echo "deb-check: appstreamcli validate --no-net accepts the AppStream metadata"
grep -qF '<launchable type="desktop-id">app.ombrel.Link.desktop</launchable>' "$metainfo" ||
  fail "the AppStream metadata does not launch app.ombrel.Link.desktop"
[[ "$(grep -m1 -oP '<release version="\K[^"]+' "$metainfo")" == "$version" ]] ||
  fail "the AppStream metadata's newest release is not $version: add it to res/app.ombrel.Link.metainfo.xml.in"
rm -rf "$(dirname "$metainfo")"
top="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ombrel-link/changelog.gz | gzip -dc | head -1)"
[[ "$top" == "ombrel-link ($version) "* ]] ||
  fail "the changelog's newest entry is not $version ($top): add one to res/debian/changelog.in"
[[ "$(dpkg-deb -f "$deb" Recommends)" == *"zenity | kdialog"* ]] || fail "the package does not recommend zenity | kdialog"
[[ "$(dpkg-deb -f "$deb" Suggests)" == *gnome-shell-extension-appindicator* ]] ||
  fail "the package does not suggest the AppIndicator extension"

install_for_check deb-check ombrel-link "$deb" "$build/deb-install.log"
[[ "$(command -v ombrel-link)" == /usr/bin/ombrel-link ]] || fail "ombrel-link is not /usr/bin/ombrel-link after the install"
got="$(/usr/bin/ombrel-link --version)"
grep -qF "$version" <<<"$got" || fail "the installed ombrel-link --version says: $got"

start_simulator "$build/mychron-sim" "$build/deb-sim.log" --generate 3 --seed 7 || fail "the simulator did not start"
listing="$(DURUZAV_IRIV_KEEPALIVE_PORT="$SIM_UDP" DURUZAV_IRIV_TIMEOUT_MS=2000 DURUZAV_IRIV_RETRY_DELAY_MS=100 \
  DURUZAV_IRIV_ATTEMPTS=2 timeout 30 /usr/bin/ombrel-link --device "127.0.0.1:$SIM_TCP" list 2>&1)" ||
  fail "the installed ombrel-link list failed: $listing"
for name in a_0001 a_0002 a_0003; do
  grep -qF "$name" <<<"$listing" || fail "the installed ombrel-link list does not show $name: $listing"
done
stop_simulator
echo "deb-check: the installed ombrel-link $got lists the simulator's sessions"

remove_after_check ombrel-link "$build/deb-remove.log"
[[ ! -e /usr/bin/ombrel-link && ! -e /usr/share/applications/app.ombrel.Link.desktop &&
   ! -e /usr/share/metainfo/app.ombrel.Link.metainfo.xml ]] || fail "apt-get remove left the program behind"
echo "deb-check: apt-get remove took it away"

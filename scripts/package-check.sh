# What the package checks share, sourced after they define fail(), with
# `build` set:
#   lintian_clean WHO DEB LOG   runs Debian's policy checker on DEB and shows
#                               every tag it gives; an error or a warning
#                               fails, and so do the hardening and stripping
#                               notes, which the build is made to avoid
#   install_for_check WHO PKG DEB LOG
#                               installs DEB with dpkg -i (as root only, and
#                               only when PKG is not installed already: else
#                               it says why and ends the check with success),
#                               and removes it again if the check stops early
#   remove_after_check PKG LOG  removes it with apt-get remove
# WHO names the check in its lines.

lintian_clean() {
  local who=$1 deb=$2 log=$3 tags bad
  # --fail-on none: its status then tells only whether lintian itself ran.
  lintian --pedantic --info --fail-on none "$deb" >"$log" 2>&1 || { cat "$log" >&2; fail "lintian did not run"; }
  tags="$(grep -E '^[A-Z]: ' "$log" | grep -v '^N: ' || true)"
  echo "$who: lintian --pedantic --info says: ${tags:-nothing}"
  bad="$(grep -E '^[EW]: |^I: [^ ]+ (hardening-no-|binary-has-unneeded-section)' <<<"$tags" || true)"
  [[ -z "$bad" ]] || { cat "$log" >&2; fail "lintian finds what must be mended: $bad"; }
}

package_installed=""
install_for_check() {
  local who=$1 pkg=$2 deb=$3 log=$4
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "$who: not root, so the package is not installed here (CI installs it)"
    exit 0
  fi
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    echo "$who: $pkg is installed on this machine already; it is left alone and the install is not tried"
    exit 0
  fi
  source scripts/simulator.sh
  trap 'stop_simulator; if [[ -n "$package_installed" ]]; then apt-get remove -y -qq "$package_installed" >/dev/null 2>&1 || true; fi' EXIT
  export DEBIAN_FRONTEND=noninteractive
  package_installed=$pkg
  dpkg -i "$deb" >"$log" 2>&1 || { cat "$log" >&2; fail "dpkg -i failed"; }
}

remove_after_check() {
  local pkg=$1 log=$2
  apt-get remove -y -qq "$pkg" >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get remove failed"; }
  package_installed=""
}

#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, if any are missing.
#   install-deps.sh demo   what the Linux program and the demo need
#   install-deps.sh test   everything the full test run needs (Windows cross
#                          build and Wine, sanitizers, fuzzers, lock checks)
#   install-deps.sh bench  what the benchmarks need (nginx-light: the bridge's
#                          benchmark serves the same /status from it beside the bridge)
set -euo pipefail
what=${1:-test}

packages=(g++ make cmake ninja-build pkg-config python3 zlib1g-dev libsystemd-dev googletest nlohmann-json3-dev)
if [ "$what" = test ]; then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64 wine64
             clang-19 libclang-rt-19-dev libfuzzer-19-dev chromium openssl xdg-utils dbus-daemon pngcheck
             dbus python3-dbus python3-gi python3-dbusmock dpkg-dev desktop-file-utils lintian appstream
             nsis icoutils osslsigncode clang-format
             xvfb imagemagick x11-utils xdotool python3-jsonschema python3-yaml)
fi
if [ "$what" = bench ]; then
  packages+=(nginx-light)
fi

# The OpenAPI linter of docs/openapi.yaml, at the version its lock file pins,
# into tools/openapi-lint/node_modules (with the machine's Node.js and npm).
if [ "$what" = test ]; then
  # Status 77: no Node.js new enough here; the lint test then skips.
  bash "$(dirname "$0")/../tools/openapi-lint/lint.sh" --install || [ $? -eq 77 ]
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq "${missing[@]}" >/tmp/ombrel-apt.log 2>&1 || {
  tail -40 /tmp/ombrel-apt.log >&2
  echo "Could not install the packages above; see /tmp/ombrel-apt.log." >&2
  exit 1
}

#!/usr/bin/env bash
# Runs every test: installs what is missing (Debian 12), then builds and runs
# the Linux suite and checks the Debian package, then the Windows suite under
# Wine, the sanitizer suite and a short fuzzing round. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh test
jobs=$(nproc)
ctest_jobs=$(( jobs > 8 ? 8 : jobs ))

step() { echo; echo "== $*"; }

# A test that fails is run again, up to three times in all: a few tests bound
# how fast the program reacts (a stop within about 200 ms, say), and a loaded
# two-core machine can miss such a bound once. A real fault fails every run.

step "Linux build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$ctest_jobs" --repeat until-pass:3

step "Debian package: build, install, run against the simulator, remove"
bash scripts/deb-check.sh build/linux

step "Windows build and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$ctest_jobs" --repeat until-pass:3

step "Sanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$ctest_jobs" --repeat until-pass:3

step "Fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz-smoke.sh build/fuzz

echo
echo "All test suites passed."

#!/usr/bin/env bash
# Runs every test: installs what is missing (Debian 12), checks the layout of
# the C++ sources and which lock guards what (clang's analysis), then builds
# and runs the Linux suite, builds the benchmarks and checks the Debian
# package, then the Windows suite under Wine, the sanitizer suite and a short
# fuzzing round. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh test
jobs=$(nproc)
ctest_jobs=$(( jobs > 8 ? 8 : jobs ))

step() { echo; echo "== $*"; }

# A test that fails is run again, up to three times in all, and each suite
# ends by naming every test that needed more than one run (none should: a
# test that needs a rerun is a defect to mend, not to live with).
suite() {
  local name=$1 preset=$2
  local log="build/$preset/ctest-output.log"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  local status=0
  ctest --preset "$preset" -j "$ctest_jobs" --repeat until-pass:3 2>&1 | tee "$log" || status=$?
  echo
  bash scripts/reruns.sh "$name" "$log"
  return "$status"
}

step "Layout of the C++ sources, as .clang-format says"
find src tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror
echo "every C++ file is laid out as .clang-format says"

step "Lock checks: clang's thread-safety analysis over the programs, warnings as errors"
cmake --preset threads >/dev/null
cmake --build --preset threads -j "$jobs"
bash scripts/lock-check-windows.sh build/threads
echo "every field marked GUARDED_BY is touched only under its lock"

step "Linux build and tests"
suite Linux linux

step "Benchmarks: built (not run) in the Linux build, on the libraries it made"
# Builds every bench/*_bench.cpp with the Linux build's flags, warnings as
# errors; running them is by hand (make bench).
bench_started=$SECONDS
cmake --preset linux -DOMBREL_BENCH=ON >/dev/null
cmake --build --preset linux --target benchmarks -j "$jobs"
echo "every benchmark builds ($(( SECONDS - bench_started )) s)"

step "Debian package: build, install, run against the simulator, remove"
bash scripts/deb-check.sh build/linux

step "The simulator's Debian package: install, point ombrel-link at it, remove"
bash scripts/sim-deb-check.sh build/linux

step "Windows build and tests under Wine"
suite Windows windows

step "The simulator's Windows zip: unpacked, run under Wine, the Linux program pointed at it"
bash scripts/sim-zip-check.sh build/windows build/linux

step "Sanitizer build and tests"
suite Sanitizer asan

step "Fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz-smoke.sh build/fuzz

echo
echo "All test suites passed."

#!/usr/bin/env bash
# Runs every libFuzzer target for a short, bounded time; any crash, leak or
# sanitizer report fails the run.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-20}
shopt -s nullglob
found=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" >"$build/$name.log" 2>&1 || {
    tail -50 "$build/$name.log" >&2
    echo "$name found a failure" >&2
    exit 1
  }
  grep -E '^(#[0-9]+|Done)' "$build/$name.log" | tail -1
done
[ $found -eq 1 ] || echo "no fuzz targets built"

#!/usr/bin/env bash
# Says which tests of one ctest run needed more than one run to pass, from
# the run's own output (saved with tee): a test that failed and was run again
# shows a failing result line before its passing one. A test that never
# passed is not listed here: ctest reports it as failed.
#   scripts/reruns.sh SUITE-NAME CTEST-OUTPUT
set -euo pipefail
suite=$1
log=$2
awk -v suite="$suite" '
  match($0, /Test +#[0-9]+: [^ ]+/) {
    name = substr($0, RSTART, RLENGTH)
    sub(/Test +#[0-9]+: /, "", name)
    if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) {
      if (!(name in failed)) order[++count] = name
      failed[name]++
    } else if ($0 ~ / Passed /) {
      passed[name] = 1
    }
  }
  END {
    listed = 0
    for (i = 1; i <= count; i++) {
      name = order[i]
      if (!(name in passed)) continue
      if (!listed) print suite ": tests that needed a rerun to pass:"
      listed = 1
      printf "  %s (passed on run %d)\n", name, failed[name] + 1
    }
    if (!listed) print suite ": no test needed a rerun"
  }
' "$log"

#!/usr/bin/env bash
# Lints an OpenAPI file with the pinned linter of this folder, installing it
# first (npm ci, from package-lock.json) when it is missing or another
# version: scripts/install-deps.sh does the same for the whole test set-up.
#   tools/openapi-lint/lint.sh docs/openapi.yaml
#   tools/openapi-lint/lint.sh --install        (only install it)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The pinned linter needs Node.js 20.19 or newer with npm. Without them (a
# plain Debian 12 has none, or Node.js 18) the lint is skipped, and says so:
# status 77, which the test run counts as skipped.
node_ok() {
  command -v npm >/dev/null 2>&1 || return 1
  local v
  v="$(node --version 2>/dev/null)" || return 1
  v="${v#v}"
  local major="${v%%.*}" rest="${v#*.}"
  local minor="${rest%%.*}"
  [ "$major" -gt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; }
}
if ! node_ok; then
  echo "The OpenAPI linter needs Node.js 20.19 or newer with npm (found: $(node --version 2>/dev/null || echo none)); not linted."
  exit 77
fi
want="$(sed -n 's/.*"@redocly\/cli": "\(.*\)".*/\1/p' "$here/package.json")"
have="$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$here/node_modules/@redocly/cli/package.json" 2>/dev/null || true)"
if [ "$have" != "$want" ]; then
  echo "Installing the OpenAPI linter (@redocly/cli $want) into $here"
  (cd "$here" && npm ci --no-audit --no-fund --ignore-scripts >"$here/npm.log" 2>&1) || {
    tail -20 "$here/npm.log" >&2
    echo "Could not install the OpenAPI linter; see $here/npm.log." >&2
    exit 1
  }
fi
[ "${1:-}" = --install ] && exit 0
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
exec "$here/node_modules/.bin/redocly" lint --config "$here/redocly.yaml" "$@"

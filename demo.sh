#!/usr/bin/env bash
# The one-command demo: installs what is missing (Debian 12), builds the Linux
# program, starts the bundled logger simulator on 127.0.0.1 and runs
# `ombrel-link list` and `ombrel-link get all` against it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh demo
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null
exec bash scripts/demo.sh build/linux

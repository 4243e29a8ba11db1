#!/usr/bin/env bash
# The lock checks for the Windows-only sources, which the `threads` build
# (Linux) never compiles: clang 19 reads each *_win32.cpp for the MinGW-w64
# target with -Wthread-safety as an error, and stops at the first file that
# touches a field without its lock. Only the analysis runs; nothing is built.
# The definitions are the Windows build's own (cmake/Platform.cmake).
#   lock-check-windows.sh BUILD_DIR   BUILD_DIR: a configured build folder,
#                                     for the JSON header it holds
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: lock-check-windows.sh BUILD_DIR}
find src -name '*_win32.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 1 clang++-19 --target=x86_64-w64-mingw32 -fsyntax-only -std=c++23 \
    -Wthread-safety -Werror -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 \
    -D__USE_MINGW_ANSI_STDIO=1 -DOMBREL_VERSION='"0"' -DOMBREL_SITE_HOST='"localhost"' \
    -Isrc -isystem "$build/json-include"
echo "the Windows-only sources touch every guarded field under its lock"

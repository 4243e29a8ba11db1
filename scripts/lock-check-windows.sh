#!/usr/bin/env bash
# The lock checks for the Windows-only sources, which the `threads` build
# (Linux) never compiles: clang 19 reads each *_win32.cpp for the MinGW-w64
# target with -Wthread-safety as an error, and stops at the first file that
# touches a field without its lock. Only the analysis runs; nothing is built.
# The definitions are the Windows build's own (cmake/Platform.cmake), and so
# are the C++ headers: the posix-threads libstdc++ of MinGW-w64, named here
# because clang's MinGW driver prefers the win32-threads one when both are
# installed, and that one has no std::mutex, std::thread or
# std::condition_variable_any.
#   lock-check-windows.sh BUILD_DIR   BUILD_DIR: a configured build folder,
#                                     for the JSON header it holds
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: lock-check-windows.sh BUILD_DIR}
# The folder of the Windows build's own compiler (cmake/mingw-w64.cmake), as
# /usr/lib/gcc/x86_64-w64-mingw32/12-posix on Debian 12.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name 2>/dev/null || echo .)")
cxx_include=$gcc_dir/include/c++
if [ ! -f "$cxx_include/mutex" ] || [ ! -d "$cxx_include/x86_64-w64-mingw32" ]; then
  echo "lock-check-windows.sh: no posix-threads libstdc++ of MinGW-w64 found" \
    "(x86_64-w64-mingw32-g++-posix, Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
find src -name '*_win32.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 1 clang++-19 --target=x86_64-w64-mingw32 -fsyntax-only -std=c++23 \
    -Wthread-safety -Werror -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 \
    -D__USE_MINGW_ANSI_STDIO=1 -DOMBREL_VERSION='"0"' -DOMBREL_SITE_HOST='"localhost"' \
    -nostdinc++ -isystem "$cxx_include" -isystem "$cxx_include/x86_64-w64-mingw32" -isystem "$cxx_include/backward" \
    -Isrc -isystem "$build/json-include"
echo "the Windows-only sources touch every guarded field under its lock"

#!/usr/bin/env bash
# The Windows programs must run from a folder with nothing beside them: they
# may import only DLLs that every Windows has. (Wine ships its own zlib1.dll
# and libwinpthread, which would hide a missing one, so check the imports.)
set -euo pipefail
build=${1:-build/windows}
allowed='^(KERNEL32|msvcrt|WS2_32|IPHLPAPI|SHELL32|ole32|USER32|ADVAPI32|GDI32|COMCTL32|SHLWAPI|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for exe in "$build/ombrel-link.exe" "$build/Ombrel Link.exe"; do
  [ -f "$exe" ] || { echo "missing: $exe" >&2; status=1; continue; }
  while read -r dll; do
    if ! [[ $dll =~ $allowed ]]; then
      echo "$exe imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
done
[ $status -eq 0 ] && echo "Windows programs import only system DLLs."
exit $status

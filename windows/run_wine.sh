#!/usr/bin/env bash
# Runs the Windows test host against the x86-64 DLLs under wine64: the wine64
# loader directly, a fresh prefix in a temporary folder, no debug output, no
# display (Graphics=null), every call under a time limit.
#   run_wine.sh DLL_FOLDER
# Prints the host's lines and "N passed, N failed"; exits 0 with a SKIP line
# when wine64 is not installed.
set -euo pipefail
dlls=$(cd "$1" && pwd)
wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || true)
if [ -z "$wine" ]; then
  echo "SKIP: wine64 is not installed"
  exit 0
fi
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$work"
cleanup() {
  timeout 20 "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/files"
timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
timeout 30 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
# Unix paths as Windows paths through the Z: drive.
winpath() { echo "Z:$1" | tr / '\\'; }
timeout 120 "$wine" "$dlls/winhost.exe" "$(winpath "$dlls")" "$(winpath "$work/files")"

#!/usr/bin/env bash
# Runs the Windows test host against the x86-64 DLLs under wine64: the wine64
# loader directly, a fresh prefix in a temporary folder, no debug output, no
# display (Graphics=null), every call under a time limit. Audio goes through
# wine's ALSA driver (Audio=alsa) to an ALSA configuration under the temporary
# HOME whose default PCM is the file plugin over null: playback lands in a
# file, capture reads silence, and no sound card is needed.
#   run_wine.sh DLL_FOLDER
# Prints the hosts' lines and "N passed, N failed" for each; exits 0 with a SKIP line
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
cat > "$work/.asoundrc" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$work/alsa-out.raw"
  format "raw"
}
EOF
timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
timeout 30 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
timeout 30 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 || true
# The desktop process started by wineboot chose its display driver before
# the value above existed: a fresh server (and desktop) reads it.
timeout 20 "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
# Unix paths as Windows paths through the Z: drive.
winpath() { echo "Z:$1" | tr / '\\'; }
status=0
timeout 120 "$wine" "$dlls/winhost.exe" "$(winpath "$dlls")" "$(winpath "$work/files")" || status=1
# The host without the parent-window adapter (Orbi's windows message-only).
if [ -f "$dlls/winhost_plain.exe" ]; then
  mkdir -p "$work/plain"
  timeout 120 "$wine" "$dlls/winhost_plain.exe" "$(winpath "$dlls")" "$(winpath "$work/plain")" || status=1
fi
exit $status

#!/usr/bin/env bash
# Range edits, fades and mixes of a 10-minute stereo 16-bit file with the
# lumo command, beside SoX doing the same job and cp of the file.
# Each figure is the best wall-clock time of three runs.
# Targets: every lumo operation faster than SoX; delete and extract within
# 2x of cp.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/default}
LUMO="$BUILD_DIR/tools/lumo/lumo"
[ -x "$LUMO" ] || { echo "bench/lumo: $LUMO not built" >&2; exit 1; }
command -v sox >/dev/null || { echo "bench/lumo: sox not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 2 -b 16 "$tmp/in.wav" synth 600 pinknoise vol 0.5
sox -n -r 44100 -c 2 -b 16 "$tmp/in2.wav" synth 600 brownnoise vol 0.5

best() { bench_wall 3 "$@"; }  # best of three wall-clock runs, in seconds

cp_time=$(best cp "$tmp/in.wav" "$tmp/out.wav")
printf "10-minute stereo 16-bit file (%s MB); cp: %.3f s\n\n" "$(( $(stat -c %s "$tmp/in.wav") / 1000000 ))" "$cp_time"
printf "%-34s %9s %9s %9s %9s\n" "operation" "lumo s" "sox s" "lumo/sox" "lumo/cp"

row() {  # label, lumo command..., --, sox command...
  local label=$1
  shift
  local lumo_cmd=() sox_cmd=()
  while [ "$1" != "--" ]; do lumo_cmd+=("$1"); shift; done
  shift
  sox_cmd=("$@")
  local tl ts
  tl=$(best "${lumo_cmd[@]}")
  ts=$(best "${sox_cmd[@]}")
  printf "%-34s %9.3f %9.3f %9.2f %9.2f\n" "$label" "$tl" "$ts" \
    "$(echo "$tl $ts" | awk '{ print $1 / $2 }')" "$(echo "$tl $cp_time" | awk '{ print $1 / $2 }')"
}

in="$tmp/in.wav"
out="$tmp/out.wav"
row "delete 1:00-2:00" "$LUMO" delete "$in" "$out" --from 1:00 --to 2:00 -q -- \
  sox "$in" "$out" trim 0 =60 =120
row "extract 1:00-9:00" "$LUMO" extract "$in" "$out" --from 1:00 --to 9:00 -q -- \
  sox "$in" "$out" trim 60 =540
row "fade-in 10 s (whole file)" "$LUMO" fade-in "$in" "$out" --length 10s -q -- \
  sox "$in" "$out" fade l 10
row "fade-out 10 s (whole file)" "$LUMO" fade-out "$in" "$out" --length 10s -q -- \
  sox "$in" "$out" fade l 0 10:00 10
row "mix of two files, -6 dB each" "$LUMO" mix "$in" "$tmp/in2.wav" "$out" --gain1 -6 --gain2 -6 -q -- \
  sox -m "$in" "$tmp/in2.wav" "$out"

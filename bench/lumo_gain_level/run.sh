#!/usr/bin/env bash
# Gain and level adjust of a 10-minute stereo 16-bit file: lumo beside
# `sox vol` and `sox gain -n`, best of three runs each, in one run.
set -euo pipefail
LUMO="${BUILD_DIR:-build/default}/tools/lumo/lumo"
[ -x "$LUMO" ] || { echo "bench/lumo_gain_level: $LUMO not built"; exit 0; }
command -v sox >/dev/null || { echo "bench/lumo_gain_level: sox missing"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SECONDS_LONG=${BENCH_SECONDS:-600}
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$SECONDS_LONG" sine 440 pinknoise remix 1,2 1,2 vol 0.4

best() {  # best wall time of three runs of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    b=$(awk -v a="$b" -v d="$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')" 'BEGIN { if (a == "" || d < a) print d; else print a }')
  done
  echo "$b"
}

echo "== gain and level, ${SECONDS_LONG} s of stereo 16-bit audio"
g_lumo=$(best "$LUMO" gain -q "$work/in.wav" "$work/g1.wav" --db -6)
g_sox=$(best sox "$work/in.wav" "$work/g2.wav" vol -6dB)
l_lumo=$(best "$LUMO" level-manual -q "$work/in.wav" -o "$work/l1.wav" --target-db 0)
l_sox=$(best sox "$work/in.wav" "$work/l2.wav" gain -n)
line() { awk -v n="$1" -v a="$2" -v b="$3" -v s="$SECONDS_LONG" 'BEGIN { printf "  %-34s lumo %6.3f s (%5.0fx real time)   sox %6.3f s (%5.0fx)   lumo/sox %.2f\n", n, a, s / a, b, s / b, a / b }'; }
line "gain -6 dB   (sox vol -6dB)" "$g_lumo" "$g_sox"
line "level to 0 dB (sox gain -n)" "$l_lumo" "$l_sox"

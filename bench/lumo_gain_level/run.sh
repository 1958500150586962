#!/usr/bin/env bash
# Gain and level adjust of a 10-minute stereo 16-bit file: lumo beside
# `sox vol` and `sox gain -n`, best of three runs each, in one run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
LUMO="${BUILD_DIR:-build/default}/tools/lumo/lumo"
bench_needs lumo_gain_level "$LUMO" sox
SECONDS_LONG=${BENCH_SECONDS:-600}
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$SECONDS_LONG" sine 440 pinknoise remix 1,2 1,2 vol 0.4

# Best of 3 runs of a command: "cpu wall" in seconds, cpu = user + system
# time of the process. The machine may be shared, so the CPU time is the
# figure to compare; the wall time is shown beside it.
best() { bench_cpu 3 "$@"; }

echo "== gain and level, ${SECONDS_LONG} s of stereo 16-bit audio"
g_lumo=$(best "$LUMO" gain -q "$work/in.wav" "$work/g1.wav" --db -6)
g_sox=$(best sox "$work/in.wav" "$work/g2.wav" vol -6dB)
l_lumo=$(best "$LUMO" level-manual -q "$work/in.wav" -o "$work/l1.wav" --target-db 0)
l_sox=$(best sox "$work/in.wav" "$work/l2.wav" gain -n)
line() {  # name, lumo "cpu wall", sox "cpu wall"
  awk -v n="$1" -v x="$2" -v y="$3" -v s="$SECONDS_LONG" 'BEGIN { split(x, a, " "); split(y, b, " ");
    printf "  %-30s cpu: lumo %6.3f s (%5.0fx real time), sox %6.3f s (%5.0fx), lumo/sox %.2f   wall: lumo %6.3f s, sox %6.3f s\n",
      n, a[1], s / a[1], b[1], s / b[1], a[1] / b[1], a[2], b[2] }'
}
line "gain -6 dB   (sox vol -6dB)" "$g_lumo" "$g_sox"
line "level to 0 dB (sox gain -n)" "$l_lumo" "$l_sox"

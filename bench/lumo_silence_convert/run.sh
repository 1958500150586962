#!/usr/bin/env bash
# Conversion 44100 -> 22050 Hz, stereo -> mono, and a silence scan of a
# 10-minute stereo 16-bit file: lumo beside SoX (`rate -q`, `remix`,
# `silence`), best of three runs each, in one run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
LUMO="${BUILD_DIR:-build/default}/tools/lumo/lumo"
bench_needs lumo_silence_convert "$LUMO" sox
SECONDS_LONG=${BENCH_SECONDS:-600}
# Music-like material with a 2-second gap every 30 seconds, so the scan has
# segments to find.
sox -n -r 44100 -c 2 -b 16 "$work/piece.wav" synth 28 sine 440 pinknoise remix 1,2 1,2 vol 0.4
sox -n -r 44100 -c 2 -b 16 "$work/gap.wav" trim 0 2
parts=()
for _ in $(seq 1 $((SECONDS_LONG / 30))); do parts+=("$work/piece.wav" "$work/gap.wav"); done
sox "${parts[@]}" "$work/in.wav"

best() { bench_wall 3 "$@"; }  # best wall time of three runs, in seconds
line() { awk -v n="$1" -v a="$2" -v b="$3" -v s="$SECONDS_LONG" 'BEGIN { printf "  %-36s lumo %6.3f s (%5.0fx real time)   sox %6.3f s (%5.0fx)   lumo/sox %.2f\n", n, a, s / a, b, s / b, a / b }'; }

echo "== silence and conversion, ${SECONDS_LONG} s of stereo 16-bit audio"
r_lumo=$(best "$LUMO" convert -q "$work/in.wav" "$work/r1.wav" -c 2 -b 16 -r 22050)
r_sox=$(best sox "$work/in.wav" "$work/r2.wav" rate -q 22050)
m_lumo=$(best "$LUMO" convert -q "$work/in.wav" "$work/m1.wav" -c 1 -b 16 -r 44100)
m_sox=$(best sox "$work/in.wav" "$work/m2.wav" remix 1-2)
s_lumo=$(best "$LUMO" split -q "$work/in.wav" "$work/t.wav" --threshold 50 --min-silence 1.0s)
s_sox=$(best sox "$work/in.wav" "$work/s.wav" silence 1 0.1 -50d 1 1.0 -50d : newfile : restart)
line "44100 -> 22050 Hz (sox rate -q)" "$r_lumo" "$r_sox"
line "stereo -> mono (sox remix 1-2)" "$m_lumo" "$m_sox"
line "split at silences (sox silence)" "$s_lumo" "$s_sox"

#!/usr/bin/env bash
# The spectral operations on a 10-minute stereo 16-bit file, real-time factor,
# beside the nearest peer effects, best of two runs each, in one run:
#   lumo eq      vs  sox with an 11-band `equalizer` chain
#   lumo dehiss  vs  sox `noisered` (profile taken beforehand), ffmpeg `afftdn`
#   lumo dehum   vs  sox `noisered`, ffmpeg `afftdn`
# FFmpeg is used only when it is installed. BENCH_SECONDS shortens the file.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
LUMO="${BUILD_DIR:-build/default}/tools/lumo/lumo"
bench_needs lumo_spectral "$LUMO" sox
LEN=${BENCH_SECONDS:-600}
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$LEN" sine 440 sine 50 whitenoise remix 1,2,3 1,2,3 vol 0.3
sox "$work/in.wav" -n trim 0 2 noiseprof "$work/noise.prof" 2>/dev/null

# Best of 2 runs of a command: "cpu wall" in seconds, cpu = user + system
# time of the process. The machine may be shared, so the CPU time is the
# figure to compare; the wall time is shown beside it.
best() { bench_cpu 2 "$@"; }
line() {  # name, "cpu wall"
  awk -v n="$1" -v t="$2" -v s="$LEN" 'BEGIN { split(t, v, " "); printf "  %-22s cpu %7.3f s  %6.0fx real time   (wall %7.3f s)\n", n, v[1], s / v[1], v[2] }'
}

echo "== spectral operations, ${LEN} s of stereo 16-bit audio"
eqchain=()
for f in 16 31.5 63 125 250 500 1000 2000 4000 8000 16000; do eqchain+=(equalizer "$f" 1o 3); done
line "lumo eq (11 bands)" "$(best "$LUMO" eq -q "$work/in.wav" "$work/o1.wav" --gains 3,3,3,3,3,3,3,3,3,3,3)"
line "sox equalizer x 11" "$(best sox "$work/in.wav" "$work/o2.wav" "${eqchain[@]}")"
line "lumo dehiss" "$(best "$LUMO" dehiss -q "$work/in.wav" "$work/o3.wav" --threshold 4500)"
line "sox noisered" "$(best sox "$work/in.wav" "$work/o4.wav" noisered "$work/noise.prof" 0.3)"
line "lumo dehum" "$(best "$LUMO" dehum -q "$work/in.wav" "$work/o5.wav" --depth 30)"
if command -v ffmpeg >/dev/null; then
  line "ffmpeg afftdn" "$(best ffmpeg -nostdin -loglevel error -y -i "$work/in.wav" -af afftdn "$work/o6.wav")"
else
  echo "  (ffmpeg not installed: afftdn skipped)"
fi

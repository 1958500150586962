#!/usr/bin/env bash
# Copy of a 10-minute stereo 16-bit WAV file: the wave file library
# (ReadFrames16/WriteFrames16, 16,384-frame blocks) beside `cp` of the same
# file, best of five runs each, plus the peak memory of the library copy for a
# short and a long file (it must not grow with the length).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
EXE="${BUILD_DIR:-build/default}/bench/wavefile/bench_wavefile_copy"
bench_needs wavefile "$EXE" sox
SECS=${BENCH_SECONDS:-600}
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$SECS" sine 440 pinknoise remix 1,2 1,2 vol 0.4
sox -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 10 sine 440
bytes=$(stat -c %s "$work/in.wav")

best() { bench_wall 5 "$@"; }  # best wall time of five runs, in seconds
cat "$work/in.wav" >/dev/null  # both copies start from a warm page cache
t_lib=$(best "$EXE" "$work/in.wav" "$work/out.wav")
cmp -s <(tail -c +59 "$work/out.wav") <(tail -c +45 "$work/in.wav") || { echo "bench/wavefile: copy differs"; exit 1; }
t_cp=$(best cp "$work/in.wav" "$work/out.wav")

rss() {  # peak resident set in KiB of one library copy
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M "$EXE" "$1" "$work/out.wav" 2>&1 >/dev/null | tail -1
  else
    echo "?"
  fi
}
rss_short=$(rss "$work/short.wav")
rss_long=$(rss "$work/in.wav")

echo "== wave file copy, ${SECS} s of stereo 16-bit audio ($((bytes / 1048576)) MiB)"
awk -v b="$bytes" -v l="$t_lib" -v c="$t_cp" 'BEGIN {
  printf "  wavefile ReadFrames16/WriteFrames16  %7.3f s  %8.1f MB/s\n", l, b / l / 1e6
  printf "  cp                                   %7.3f s  %8.1f MB/s\n", c, b / c / 1e6
  printf "  throughput wavefile/cp               %7.2f   (target >= 0.50)\n", c / l }'
echo "  max RSS of the library copy: 10 s file ${rss_short} KiB, ${SECS} s file ${rss_long} KiB"

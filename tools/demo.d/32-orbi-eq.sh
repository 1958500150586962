#!/usr/bin/env bash
# Orbi's real-time equaliser: a chord played with every band cut by 18 dB
# through ALSA's file plugin; the captured stream must be 18 dB quieter than
# the file (its RMS within 1 dB of a factor 0.126).
set -euo pipefail
ORBI="$BUILD_DIR/tools/orbi/orbi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$DEMO_DIR/orbi-eq"
mkdir -p "$out"

. "$(dirname "$0")/lib/alsa_file.sh"
alsa_file_device "$work" "$out/played.raw"

sox -n -r 44100 -b 16 -c 2 "$out/chord.wav" synth 2.0 sine 440 sine 554.37 remix 1,2 1,2 gain -3 2>/dev/null
"$ORBI" play "$out/chord.wav" --buffers 8 --frames 2205 --eq -18,-18,-18,-18,-18,-18,-18,-18,-18,-18,-18 </dev/null

rms() { sox "$@" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
before=$(rms "$out/chord.wav")
after=$(rms -t raw -r 44100 -b 16 -c 2 -e signed "$out/played.raw")
awk -v b="$before" -v a="$after" 'BEGIN {
  db = 20 * log(a / b) / log(10)
  printf "orbi-eq: RMS %.4f played against %.4f in the file: %.1f dB\n", a, b, db
  exit !(db > -19 && db < -17)
}'

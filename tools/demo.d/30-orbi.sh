#!/usr/bin/env bash
# Orbi playback: a generated tune played through ALSA into ALSA's file plugin
# (over the null device, so no sound card is needed); the captured stream must
# equal the WAV file's samples.
set -euo pipefail
ORBI="$BUILD_DIR/tools/orbi/orbi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$DEMO_DIR/orbi"
mkdir -p "$out"

. "$(dirname "$0")/lib/alsa_file.sh"
alsa_file_device "$work" "$out/played.raw"

# Two seconds of a chord: 44100 Hz, 16-bit stereo, a whole number of buffers.
sox -n -r 44100 -b 16 -c 2 "$out/tune.wav" synth 2.0 sine 440 sine 554.37 fade 0.05 2.0 0.3 remix 1,2 1,2 gain -3 2>/dev/null
"$ORBI" play "$out/tune.wav" --buffers 8 --frames 2205 --no-eq </dev/null

sox "$out/tune.wav" -t raw - | cmp - "$out/played.raw"
echo "orbi: $(stat -c %s "$out/played.raw") bytes arrived at the ALSA file device, identical to tune.wav's samples"

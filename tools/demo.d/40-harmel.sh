#!/usr/bin/env bash
# Harmel: export a synthetic music-like WAV to VQF through the plug-in (with
# the `harmel` command as the extension host), show the VQF's information,
# import it back to WAV and print the round-trip signal-to-noise ratio.
set -euo pipefail
HARMEL="$BUILD_DIR/tools/harmel/harmel"
out="$DEMO_DIR/harmel"
mkdir -p "$out"

# The demo WAV: the lumo demo's clip when it is there, else a sox chord.
src="$DEMO_DIR/lumo/song.wav"
if [ ! -f "$src" ]; then
  src="$out/demo.wav"
  sox -n -r 44100 -c 2 -b 16 "$src" synth 6 sine 220 sine 330 sine 440 tremolo 3 40 fade 0.2 6 0.5 gain -8
fi

run() {
  echo "\$ harmel $*" | sed "s|$out/||g; s|$DEMO_DIR/||g"
  "$HARMEL" "$@" | sed "s|$out/||g; s|$DEMO_DIR/||g"
}

run export "$src" "$out/demo.vqf" --rate 44100 --bitrate 160 --channels 2 --mode standard \
  --title "Harmel demo" --author "The demo"
run info "$out/demo.vqf"
run import "$out/demo.vqf" "$out/roundtrip.wav"
run snr "$src" "$out/roundtrip.wav"
printf "sizes: WAV %s bytes, VQF %s bytes\n" "$(stat -c %s "$src")" "$(stat -c %s "$out/demo.vqf")"
echo "An invalid combination is refused with the valid ones listed:"
"$HARMEL" export "$src" "$out/bad.vqf" --bitrate 12 2>&1 | head -3 || true

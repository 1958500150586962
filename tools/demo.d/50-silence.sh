#!/usr/bin/env bash
# Silence and format: a recording with gaps is split into tracks at its
# silences, its leading and trailing silence trimmed, converted to 22 kHz mono
# 8-bit, and pitch-shifted up a fifth.
set -euo pipefail
LUMO="$BUILD_DIR/tools/lumo/lumo"
out="$DEMO_DIR/silence"
mkdir -p "$out"

# Three short "songs" separated by 1.5 s of near-silence (hiss at -70 dBFS),
# with silence before and after.
sox -n -r 44100 -c 2 -b 16 "$out/gap.wav" synth 1.5 whitenoise vol 0.0003
sox -n -r 44100 -c 2 -b 16 "$out/song1.wav" synth 2.0 pluck C4 pluck E4 pluck G4 remix 1,2,3 1,2,3 gain -8
sox -n -r 44100 -c 2 -b 16 "$out/song2.wav" synth 1.2 square 330 gain -20 fade 0.05 1.2 0.2
sox -n -r 44100 -c 2 -b 16 "$out/song3.wav" synth 2.5 sine 220-440 gain -10 fade 0.1 2.5 0.5
sox "$out/gap.wav" "$out/song1.wav" "$out/gap.wav" "$out/song2.wav" "$out/gap.wav" "$out/song3.wav" "$out/gap.wav" "$out/recording.wav"
rm -f "$out"/gap.wav "$out"/song?.wav

echo "lumo split --threshold 50 --min-silence 1.0 recording.wav:"
"$LUMO" split -q "$out/recording.wav" "$out/track.wav" --threshold 50 --min-silence 1.0
for t in "$out"/track.0*.wav; do
  printf "  %-16s %s s\n" "$(basename "$t")" "$(soxi -D "$t")"
done

"$LUMO" skip -q "$out/recording.wav" "$out/trimmed.wav" --threshold 50 --min-silence 0.5
echo "lumo skip: $(soxi -D "$out/recording.wav") s -> $(soxi -D "$out/trimmed.wav") s"

"$LUMO" convert -q "$out/trimmed.wav" "$out/trimmed-22k-mono-8bit.wav" -c 1 -b 8 -r 22050
echo "lumo convert: $(soxi "$out/trimmed-22k-mono-8bit.wav" | awk -F': ' '/Channels|Sample Rate|Precision/ {printf "%s ", $2}')"

"$LUMO" pitch -q "$out/trimmed.wav" "$out/trimmed-fifth-up.wav" --ratio 1.5
echo "lumo pitch --ratio 1.5: $(soxi -D "$out/trimmed-fifth-up.wav") s at $(soxi -r "$out/trimmed-fifth-up.wav") Hz"

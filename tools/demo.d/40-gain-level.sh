#!/usr/bin/env bash
# Gain and level across a set of files: three takes recorded at different
# levels are brought to the loudest peak, to a target peak, and to a common
# mean power; one is also lowered by a fixed gain.
set -euo pipefail
LUMO="$BUILD_DIR/tools/lumo/lumo"
out="$DEMO_DIR/gain-level"
mkdir -p "$out"

# Three "takes": a chord at three different levels (8-bit for the quiet one).
sox -n -r 44100 -c 2 -b 16 "$out/take1.wav" synth 3 sine 220 sine 277 sine 330 remix 1,2,3 1,2,3 vol 0.25 fade 0.05 3 0.3
sox -n -r 44100 -c 2 -b 16 "$out/take2.wav" synth 3 sine 247 sine 311 sine 370 remix 1,2,3 1,2,3 vol 0.6 fade 0.05 3 0.3
sox -n -r 22050 -c 2 -b 8 "$out/take3.wav" synth 3 sine 196 sine 247 sine 294 remix 1,2,3 1,2,3 vol 0.12 fade 0.05 3 0.3

peak() {  # the larger of the positive and negative peaks
  sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { hi = $3 } /Minimum amplitude/ { lo = -$3 }
    END { printf "%.3f", (hi > lo ? hi : lo) }'
}
rms() { sox "$1" -n stat 2>&1 | awk '/RMS     amplitude/ { printf "%.3f", $3 }'; }
show() {
  for f in "$@"; do printf "  %-28s peak %s  rms %s\n" "$(basename "$f")" "$(peak "$f")" "$(rms "$f")"; done
}

echo "inputs:"
show "$out"/take1.wav "$out"/take2.wav "$out"/take3.wav

"$LUMO" level -q "$out"/take{1,2,3}.wav --pattern "{dir}/{name}-level.wav" >/dev/null
echo "lumo level (towards the loudest peak, integer quotient):"
show "$out"/take{1,2,3}-level.wav

"$LUMO" level-manual -q "$out"/take{1,2,3}.wav --target-db -1 --pattern "{dir}/{name}-target.wav" >/dev/null
echo "lumo level-manual --target-db -1:"
show "$out"/take{1,2,3}-target.wav

"$LUMO" power -q "$out"/take{1,2,3}.wav --pattern "{dir}/{name}-power.wav" >/dev/null
echo "lumo power (largest mean power, lowered together below full scale):"
show "$out"/take{1,2,3}-power.wav

"$LUMO" gain -q "$out/take2.wav" "$out/take2-minus6.wav" --db -6
echo "lumo gain --db -6:"
show "$out/take2-minus6.wav"

# The clips the Lumo demo made earlier, levelled together to -1 dB peaks.
shopt -s nullglob
clips=("$DEMO_DIR"/lumo/*.wav)
if [ ${#clips[@]} -gt 0 ]; then
  mkdir -p "$out/demo-clips"
  "$LUMO" level-manual -q "${clips[@]}" --target-db -1 --strength 100 --pattern "$out/demo-clips/{name}.wav" >/dev/null
  echo "lumo level-manual --target-db -1 across the ${#clips[@]} clips of the Lumo demo:"
  for f in "${clips[@]}"; do
    printf "  %-28s peak %s -> %s\n" "$(basename "$f")" "$(peak "$f")" "$(peak "$out/demo-clips/$(basename "$f")")"
  done
fi

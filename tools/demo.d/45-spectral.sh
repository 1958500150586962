#!/usr/bin/env bash
# The spectral operations: an eleven-band equaliser, hiss removal on a tone
# with broadband noise, and hum removal on music-like material over mains hum.
# Levels are measured in frequency bands with SoX before and after.
set -euo pipefail
LUMO="$BUILD_DIR/tools/lumo/lumo"
out="$DEMO_DIR/spectral"
mkdir -p "$out"

band() {  # RMS level in dB of a file within a frequency band (sox sinc band-pass)
  sox "$1" -n sinc "$2" stat 2>&1 | awk '/RMS     amplitude/ { if ($3 > 0) printf "%6.1f dB", 20 * log($3) / log(10); else printf "  -inf dB" }'
}

# Material: a 1 kHz tone with hiss; a chord over 50 Hz hum with its harmonics.
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 6 sine 1000 vol 0.25
sox -n -r 44100 -c 2 -b 16 "$out/hiss.wav" synth 6 whitenoise vol 0.004
sox -m "$out/tone.wav" "$out/hiss.wav" "$out/hissy.wav"
sox -n -r 44100 -c 2 -b 16 "$out/chord.wav" synth 6 pluck 220 pluck 277 pluck 330 remix 1,2,3 1,2,3 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$out/mains.wav" synth 6 sine 50 sine 150 remix 1,2 1,2 vol 0.05
sox -m "$out/chord.wav" "$out/mains.wav" "$out/hummy.wav"

echo "lumo eq --preset telephone (bands cut below 250 Hz and above 4 kHz):"
"$LUMO" eq -q "$out/hissy.wav" "$out/eq-telephone.wav" --preset telephone
printf "  %-18s 1 kHz %s   8-16 kHz %s\n" "before" "$(band "$out/hissy.wav" 900-1100)" "$(band "$out/hissy.wav" 8000-16000)"
printf "  %-18s 1 kHz %s   8-16 kHz %s\n" "after" "$(band "$out/eq-telephone.wav" 900-1100)" "$(band "$out/eq-telephone.wav" 8000-16000)"

echo "lumo dehiss --threshold 4500 (the tone stays, the hiss goes down):"
"$LUMO" dehiss -q "$out/hissy.wav" "$out/dehissed.wav" --threshold 4500
printf "  %-18s 1 kHz %s   4-16 kHz %s\n" "before" "$(band "$out/hissy.wav" 900-1100)" "$(band "$out/hissy.wav" 4000-16000)"
printf "  %-18s 1 kHz %s   4-16 kHz %s\n" "after" "$(band "$out/dehissed.wav" 900-1100)" "$(band "$out/dehissed.wav" 4000-16000)"

echo "lumo dehum --depth 40 (steady 50 and 150 Hz notched, the chord kept):"
"$LUMO" dehum -q "$out/hummy.wav" "$out/dehummed.wav" --depth 40
printf "  %-18s 45-55 Hz %s   140-160 Hz %s   200-400 Hz %s\n" "before" "$(band "$out/hummy.wav" 45-55)" \
  "$(band "$out/hummy.wav" 140-160)" "$(band "$out/hummy.wav" 200-400)"
printf "  %-18s 45-55 Hz %s   140-160 Hz %s   200-400 Hz %s\n" "after" "$(band "$out/dehummed.wav" 45-55)" \
  "$(band "$out/dehummed.wav" 140-160)" "$(band "$out/dehummed.wav" 200-400)"
rm -f "$out/tone.wav" "$out/hiss.wav" "$out/chord.wav" "$out/mains.wav"

# What each operation changed: the file before (left) and after (right) on one scale.
echo "spectrograms, before and after side by side (lumo spectrogram --compare):"
picture() {  # before, after, picture name, options
  "$LUMO" spectrogram -q "$1" "$out/$3" --compare "$2" --width 560 --height 280 --range 100 "${@:4}"
  printf "  %s\n" "$out/$3"
}
picture "$out/hissy.wav" "$out/eq-telephone.wav" eq.png
picture "$out/hissy.wav" "$out/dehissed.wav" dehiss.png
picture "$out/hummy.wav" "$out/dehummed.wav" dehum.png --log

#!/bin/bash
# The codec on real recordings beside ffmpeg's Opus, Vorbis and MP3 at the same
# total bit rates: MIDI pieces rendered by fluidsynth with the FluidR3 GM
# SoundFont (recorded instruments), the recorded voice prompts of alsa-utils and
# espeak-ng speech. One markdown row per material and configuration: SNR /
# segmental SNR / bandwidth of revisions 2, 3 and 4 and of each peer. Then the
# synthetic-signal table of codec-bench (speeds included).
#   BUILD_DIR=build/default bash bench/codec/run.sh
#   (apt-get install fluidsynth fluid-soundfont-gm espeak-ng sox ffmpeg alsa-utils)
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
bench=$BUILD_DIR/bench/codec/codec-bench
cmake --build "$BUILD_DIR" --target codec-bench >/dev/null
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
missing=""
for tool in fluidsynth espeak-ng sox ffmpeg python3; do command -v "$tool" >/dev/null || missing="$missing $tool"; done
[ -f "$sf2" ] || missing="$missing fluid-soundfont-gm"
ls /usr/share/sounds/alsa/Front_Center.wav >/dev/null 2>&1 || missing="$missing alsa-utils"
if [ -n "$missing" ]; then
  echo "SKIP codec real recordings: missing$missing"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  python3 "$here/make_midi.py" "$work"
  for piece in harp band; do
    fluidsynth -n -i -q -F "$work/$piece-src.wav" -r 44100 -g 0.5 "$sf2" "$work/$piece.mid" >/dev/null 2>&1
    sox "$work/$piece-src.wav" "$work/$piece.wav" trim 0 20 norm -1
  done
  voices=()
  for v in Front_Center Front_Left Front_Right Rear_Center Rear_Left Rear_Right Side_Left Side_Right; do
    voices+=("/usr/share/sounds/alsa/$v.wav")
  done
  sox "${voices[@]}" "$work/voice.wav" norm -1
  espeak-ng -v en -s 150 -w "$work/espeak-src.wav" "The quick brown fox jumps over the lazy dog. \
Pack my box with five dozen liquor jugs. She sells sea shells by the sea shore, \
and the shells she sells are surely seashells."
  sox "$work/espeak-src.wav" "$work/espeak.wav" norm -1

  # material rate channels kbit/s...
  configs=(
    "harp 44100 2 80 96 128 160 192" "band 44100 2 80 96 128 160 192"
    "harp 48000 2 80 128" "harp 44100 1 40 64 96" "band 44100 1 40 64"
    "harp 22050 2 40 48 64" "band 22050 2 40 48 64" "harp 22050 1 20 24 32"
    "harp 11025 1 8 10" "band 11025 2 16 20"
    "voice 44100 1 40" "voice 22050 1 20 32" "voice 11025 1 8 10"
    "espeak 22050 1 20 24" "espeak 11025 1 8 10"
    "voice 44100 2 80" "voice 22050 2 40" "espeak 11025 2 16"
  )
  echo "| material | configuration | R2 SNR / seg. / bw | R3 SNR / seg. / bw | R4 SNR / seg. / bw | Opus | Vorbis | MP3 |"
  echo "|---|---|---|---|---|---|---|---|"
  for c in "${configs[@]}"; do
    read -r material rate ch kbps <<<"$c"
    in="$work/$material-$rate-$ch.wav"
    [ -f "$in" ] || sox "$work/$material.wav" -r "$rate" -c "$ch" "$in"
    for k in $kbps; do
      "$bench" --wav "$in" --kbps "$k" --revision 2 --revision 3 --revision 4 --peers |
        awk -v m="$material" -v r="$rate" -v ch="$ch" -v k="$k" '
          /^  / {
            who = $1; if (who == "tvq") who = $2
            if ($0 ~ /not available/) { v[who] = "—"; next }
            match($0, /SNR +-?[0-9.]+/); s = substr($0, RSTART + 4, RLENGTH - 4) + 0
            match($0, /segSNR +-?[0-9.]+/); g = substr($0, RSTART + 7, RLENGTH - 7) + 0
            match($0, /bw +[0-9.]+/); b = substr($0, RSTART + 3, RLENGTH - 3) + 0
            v[who] = sprintf("%.1f / %.1f / %.1f", s, g, b)
          }
          END {
            printf "| %s | %.5g kHz %s %d | %s | %s | %s | %s | %s | %s |\n", m, r / 1000, (ch == 2 ? "stereo" : "mono"), k,
                   v["R2"], v["R3"], v["R4"], v["opus"], v["vorbis"], v["mp3"]
          }'
    done
  done
fi
echo
"$bench" --seconds 5 --peers --revision 3 --revision 4

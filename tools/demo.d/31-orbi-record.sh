#!/usr/bin/env bash
# Orbi recording: ALSA's file plugin feeds a generated signal with gaps (tone,
# silence, tone, silence, tone, then a long silence); orbi records it, splits at
# each gap into numbered files and stops by itself in the final silence. The
# files, joined, must equal the signal that went in.
set -euo pipefail
ORBI="$BUILD_DIR/tools/orbi/orbi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$DEMO_DIR/orbi"
mkdir -p "$out"
rm -f "$out"/take.*

sox -n -r 44100 -b 16 -c 2 "$work/a.wav" synth 1.0 sine 330 gain -6 2>/dev/null
sox -n -r 44100 -b 16 -c 2 "$work/b.wav" synth 1.5 sine 440 sine 660 remix 1,2 1,2 gain -6 2>/dev/null
sox -n -r 44100 -b 16 -c 2 "$work/c.wav" synth 0.8 sine 523 gain -6 2>/dev/null
sox -n -r 44100 -b 16 -c 2 "$work/gap.wav" trim 0 1.0
sox -n -r 44100 -b 16 -c 2 "$work/tail.wav" trim 0 3.0
sox "$work/a.wav" "$work/gap.wav" "$work/b.wav" "$work/gap.wav" "$work/c.wav" "$work/tail.wav" -t raw "$work/input.raw"

cat > "$work/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$work/unused.raw"
  infile "$work/input.raw"
  format "raw"
}
CONF
export ALSA_CONFIG_PATH="$work/asound.conf"
export ORBI_AUDIO=alsa

"$ORBI" record "$out/take" --split-level 40 --split-seconds 0.5 --stop-level 40 --stop-seconds 2 </dev/null

# Joined, the recorded files are the input up to where the automatic stop came.
for f in "$out"/take.*; do sox "$f" -t raw -; done > "$work/joined.raw"
n=$(stat -c %s "$work/joined.raw")
head -c "$n" "$work/input.raw" | cmp - "$work/joined.raw"
echo "orbi: $(ls "$out"/take.* | wc -l) files, $((n / 4)) frames, identical to the signal that was fed in"

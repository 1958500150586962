#!/usr/bin/env bash
# Tarrow: burn two audio tracks and a data track disc-at-once to a virtual
# CD-R (a BIN/CUE image), show the table of contents read back through the
# driver, rip track 1 back and compare it with the source, then let libcdio's
# cd-info read the image.
set -euo pipefail
TARROW="$BUILD_DIR/tools/tarrow/tarrow"
if [ ! -x "$TARROW" ]; then echo "tarrow is not built (it needs the virtual drive)"; exit 0; fi
out="$DEMO_DIR/tarrow"
rm -rf "$out"
mkdir -p "$out"
sox -n -r 44100 -c 2 -b 16 "$out/tune1.wav" synth 4 pluck C4 pluck E4 fade 0 4 1
sox -n -r 44100 -c 2 -b 16 "$out/tune2.wav" synth 6 sine 330-660 gain -6
head -c 700000 /dev/urandom > "$out/data.iso"

"$TARROW" write --dao --speed 8 --image "$out/disc.cue" "$out/tune1.wav" "$out/tune2.wav" "$out/data.iso"
echo
"$TARROW" info --image "$out/disc.cue"
echo
"$TARROW" read --image "$out/disc.cue" --track 1 "$out/ripped1.wav"
# The ripped track holds whole blocks: compare the source's samples with its start.
bytes=$(( $(stat -c %s "$out/tune1.wav") - 44 ))
if cmp -s <(tail -c +45 "$out/tune1.wav") <(tail -c +45 "$out/ripped1.wav" | head -c "$bytes"); then
  echo "track 1 ripped back bit-identical"
else
  echo "track 1 differs from its source" >&2
  exit 1
fi
if command -v cd-info >/dev/null; then
  echo
  cd-info --no-device-info --no-cddb --cue-file "$out/disc.cue" 2>/dev/null | sed -n '/CD-ROM Track List/,/leadout/p'
fi
echo
echo "A drive without a disc, as the driver reports it in English and in Japanese:"
"$TARROW" info --no-disc 2>&1 | tail -n +2 || true
"$TARROW" info --no-disc --lang ja 2>&1 | tail -n +2 || true

#!/usr/bin/env bash
# Lumo: make a short synthetic music-like clip, run a chain of edits and
# effects on it through the `lumo` command (with its progress bar when this
# runs in a terminal) and show what each step produced.
set -euo pipefail
LUMO="$BUILD_DIR/tools/lumo/lumo"
out="$DEMO_DIR/lumo"
mkdir -p "$out"

step() {
  echo "\$ lumo $*" | sed "s|$out/||g"
  "$LUMO" "$@"
}
show() {
  for f in "$@"; do
    printf "  %s\n" "$("$LUMO" info "$f" | sed "s|^$out/||")"
  done
}

echo "Two synthetic clips (a chord progression with bass and plucked voices):"
"$LUMO" generate "$out/song.wav" --duration 24 --seed 1
"$LUMO" generate "$out/chorus.wav" --duration 12 --seed 3 --tempo 132
show "$out/song.wav" "$out/chorus.wav"
echo

echo "A chain of range edits:"
step extract "$out/song.wav" "$out/1-verse.wav" --from 0:02 --to 0:18
step delete "$out/1-verse.wav" "$out/2-verse-cut.wav" --from 0:06 --to 0:08
step mute "$out/2-verse-cut.wav" "$out/3-verse-muted.wav" --from 0:03 --length 0.5 --ramp 0.05
step insert-silence "$out/3-verse-muted.wav" "$out/4-verse-gap.wav" --at 0:10 --length 0.75
show "$out"/1-verse.wav "$out"/2-verse-cut.wav "$out"/3-verse-muted.wav "$out"/4-verse-gap.wav
echo

echo "Fades, a cross-fade of the two clips and a mix:"
step fade-in "$out/4-verse-gap.wav" "$out/5-faded-in.wav" --length 1.5 --depth 60
step fade-out "$out/chorus.wav" "$out/6-chorus-out.wav" --length 3 --depth 60
step crossfade "$out/5-faded-in.wav" "$out/6-chorus-out.wav" "$out/7-joined.wav" --length 2
step mix "$out/7-joined.wav" "$out/chorus.wav" "$out/8-mixed.wav" --offset 0:04 --gain1 -3 --gain2 -12
show "$out"/5-faded-in.wav "$out"/6-chorus-out.wav "$out"/7-joined.wav "$out"/8-mixed.wav
echo

echo "Refusals are one clear line each, with an exit status:"
set +e
"$LUMO" delete "$out/song.wav" "$out/song.wav" --from 0s --to 10s -q 2>&1
echo "  (exit status $?)"
"$LUMO" crossfade "$out/song.wav" "$out/missing.wav" "$out/x.wav" --length 1 -q 2>&1
echo "  (exit status $?)"
set -e
echo
echo "Listen to $out/7-joined.wav and $out/8-mixed.wav."

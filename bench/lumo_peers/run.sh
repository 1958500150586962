#!/usr/bin/env bash
# The lumo command beside the peer doing the same job, one row per job of the
# speed goals; each row prints the median paired wall ratio lumo/peer
# (A B A B ..., BENCH_RUNS pairs) and the goal:
#   eq (11 bands)         vs  ffmpeg firequalizer         goal <= 1.0
#   dehiss                vs  sox noisered (profile given) goal <= 0.25
#   dehum                 vs  ffmpeg bandreject at 50 Hz  goal >= 500x real time
#   convert -c 1          vs  sox passthrough             goal <= 0.8
#   start-up, 1-s file: gain, info, eq  vs  sox doing the same   goal <= 1.0
#   peak RSS of crossfade, dehiss, eq, dehum on 10 and 60 minutes  goal <= 8 MiB, flat
# Needs sox and /usr/bin/time; the FFmpeg rows are skipped without ffmpeg.
# BENCH_SECONDS shortens the long file (default 600); BENCH_RSS=0 skips the
# memory rows (the 60-minute file takes 600 MiB of temporary space);
# BENCH_JOBS=regex runs only the paired rows whose name matches (e.g. convert).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
LUMO="${BUILD_DIR:-build/default}/tools/lumo/lumo"
bench_needs lumo_peers "$LUMO" sox /usr/bin/time
LEN=${BENCH_SECONDS:-600}
RUNS=${BENCH_RUNS:-5}
in=$work/in.wav
inb=$work/inb.wav
one=$work/one.wav
sox -R -n -r 44100 -c 2 -b 16 "$in" synth "$LEN" sine 220 sine 277 pinknoise sine 50 \
  remix 1v0.3,2v0.1,3v0.2,4v0.01 1v0.1,2v0.3,3v0.2,4v0.01
sox -R -n -r 44100 -c 2 -b 16 "$inb" synth "$LEN" sine 330 pinknoise remix 1v0.3,2v0.2 1v0.3,2v0.2
sox "$in" "$one" trim 0 1
sox "$in" -n trim 0 2 noiseprof "$work/noise.prof" 2>/dev/null
have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"

EQG="6,5,4,2,0,-1,0,0,2,4,5"
soxeq="" ffent="" i=0
for f in 16 31.5 63 125 250 500 1000 2000 4000 8000 16000; do
  g=$(cut -d, -f$((i + 1)) <<<"$EQG")
  soxeq="$soxeq equalizer $f 1o $g"
  ffent="$ffent${ffent:+;}entry($f,$g)"
  i=$((i + 1))
done

row() {  # name goal seconds "lumo cmd" "peer cmd"
  local r
  [[ -z "${BENCH_JOBS:-}" || "$1" =~ $BENCH_JOBS ]] || return 0
  read -r -a r <<<"$(bench_pair "$RUNS" "$4" "$5")"
  awk -v n="$1" -v g="$2" -v s="$3" -v r="${r[0]}" -v a="${r[1]}" -v b="${r[2]}" 'BEGIN {
    printf "  %-44s lumo/peer %5.2f  (lumo %7.3f s, %5.0fx real time; peer %7.3f s)  goal %s\n", n, r, a, s / a, b, g }'
}

echo "== lumo beside its peers, ${LEN} s of stereo 16-bit audio, median of $RUNS paired runs (wall)"
if [ "$have_ffmpeg" = 1 ]; then
  row "eq 11 bands vs ffmpeg firequalizer" "<= 1.0" "$LEN" "$LUMO eq -q $in $work/o.wav --gains $EQG" \
    "$FF -i $in -af \"firequalizer=gain_entry='$ffent'\" $work/p.wav"
else
  echo "  (ffmpeg not installed: eq and dehum rows skipped)"
fi
row "dehiss vs sox noisered" "<= 0.25" "$LEN" "$LUMO dehiss -q $in $work/o.wav" \
  "sox $in $work/p.wav noisered $work/noise.prof 0.5"
if [ "$have_ffmpeg" = 1 ]; then
  row "dehum vs ffmpeg bandreject 50 Hz" ">= 500x real time" "$LEN" "$LUMO dehum -q $in $work/o.wav" \
    "$FF -i $in -af bandreject=f=50:width_type=h:w=4 $work/p.wav"
fi
row "convert -c 1 vs sox passthrough" "<= 0.8" "$LEN" "$LUMO convert -q $in $work/o.wav -c 1 -b 16 -r 44100" \
  "sox $in $work/p.wav"
SU=$((RUNS * 3))
row "start-up: gain vs sox vol (1 s)" "<= 1.0" 1 "$LUMO gain -q $one $work/o.wav --db -6" "sox $one $work/p.wav vol -6dB"
row "start-up: info vs sox --info (1 s)" "<= 1.0" 1 "$LUMO info $one" "sox --info $one"
row "start-up: eq vs sox equalizer x11 (1 s)" "<= 1.0" 1 "$LUMO eq -q $one $work/o.wav --gains $EQG" \
  "sox $one $work/p.wav$soxeq"

[ "${BENCH_RSS:-1}" = 0 ] && exit 0
long=$work/in60.wav
longb=$work/in60b.wav
sox "$in" "$in" "$in" "$in" "$in" "$in" "$long"
sox "$inb" "$inb" "$inb" "$inb" "$inb" "$inb" "$longb"
echo "== peak RSS (MiB), ${LEN} s and 6 x ${LEN} s; goal <= 8 MiB and flat"
for op in crossfade dehiss eq dehum; do
  rss() {  # input, second input
    case $op in
      crossfade) bench_rss "$LUMO" crossfade -q "$1" "$2" "$work/o.wav" --length 2s ;;
      dehiss) bench_rss "$LUMO" dehiss -q "$1" "$work/o.wav" ;;
      eq) bench_rss "$LUMO" eq -q "$1" "$work/o.wav" --gains "$EQG" ;;
      dehum) bench_rss "$LUMO" dehum -q "$1" "$work/o.wav" ;;
    esac
  }
  printf "  %-10s %6s %6s\n" "$op" "$(rss "$in" "$inb")" "$(rss "$long" "$longb")"
done

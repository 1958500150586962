#!/usr/bin/env bash
# harmel export (the codec's encoder) beside libopus through ffmpeg at the same
# total bit rate, and its start-up beside a SoX copy; each row prints the median
# paired wall ratio harmel/peer (A B A B ..., BENCH_RUNS pairs), harmel's speed
# in multiples of real time and the goal:
#   44.1 kHz stereo 80 and 128 kbit/s, standard mode   goal >= 40x real time
#   44.1 kHz stereo 80 kbit/s, quality mode            goal >= 5x real time
#   start-up: export of a 1-second file vs sox copying it   goal <= 1.0
# and what the encoder's second thread buys: quality mode with two threads
# (the default on two or more processors) against one; the same bytes either
# way, the ratio depends on how busy the other processor is.
# Needs sox; the libopus rows are paired with a SoX copy without ffmpeg.
# BENCH_SECONDS sets the length of the long file (default 60).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
HARMEL="${BUILD_DIR:-build/default}/tools/harmel/harmel"
bench_needs harmel_export "$HARMEL" sox
LEN=${BENCH_SECONDS:-60}
RUNS=${BENCH_RUNS:-5}
in=$work/in.wav
one=$work/one.wav
sox -R -n -r 44100 -c 2 -b 16 "$in" synth "$LEN" pluck C3 pluck E4 pinknoise sine 440 \
  remix 1v0.3,3v0.05,4v0.1 2v0.3,3v0.05,4v0.1
sox "$in" "$one" trim 0 1
have_ffmpeg=0
if command -v ffmpeg >/dev/null; then
  case "$(ffmpeg -hide_banner -encoders 2>/dev/null)" in *libopus*) have_ffmpeg=1 ;; esac
fi
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"

row() {  # name goal seconds "harmel cmd" "peer cmd" peer-name
  local r
  read -r -a r <<<"$(bench_pair "$RUNS" "$4" "$5")"
  awk -v n="$1" -v g="$2" -v s="$3" -v r="${r[0]}" -v a="${r[1]}" -v b="${r[2]}" -v p="$6" 'BEGIN {
    printf "  %-40s harmel/%s %5.2f  (harmel %7.3f s, %5.1fx real time; peer %7.3f s)  goal %s\n", n, p, r, a, s / a, b, g }'
}

echo "== harmel export, ${LEN} s of 44.1 kHz stereo 16-bit audio, median of $RUNS paired runs (wall)"
for setting in "80 standard >=40x" "128 standard >=40x" "80 quality >=5x"; do
  read -r kbps mode goal <<<"$setting"
  if [ "$have_ffmpeg" = 1 ]; then
    peer="$FF -i $in -c:a libopus -b:a ${kbps}k $work/p.opus" name=libopus
  else
    peer="sox $in $work/p.wav" name=sox-copy
  fi
  row "$mode ${kbps} kbit/s" "$goal real time" "$LEN" \
    "$HARMEL export -q $in $work/o.vqf --bitrate $kbps --mode $mode" "$peer" "$name"
done
row "start-up, 1 s file, vs sox copy" "<= 1.0" 1 "$HARMEL export -q $one $work/o1.vqf --bitrate 80" \
  "sox $one $work/p1.wav" sox
row "quality 80 kbit/s, 2 threads vs 1" "< 1.0" "$LEN" \
  "$HARMEL export -q $in $work/o.vqf --bitrate 80 --mode quality --threads 2" \
  "$HARMEL export -q $in $work/t1.vqf --bitrate 80 --mode quality --threads 1" 1-thread

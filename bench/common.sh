# Shared by the benchmark scripts (source it).

# bench_wall RUNS CMD...: the best wall-clock time of RUNS runs of CMD, in
# seconds (its output is discarded).
bench_wall() {
  local runs=$1 best="" t0 t1
  shift
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v c="${best:-1e9}" 'BEGIN { d = b - a; print (d < c ? d : c) }')
  done
  echo "$best"
}

# bench_cpu RUNS CMD...: "cpu wall" in seconds of the run with the least CPU
# time (user + system) among RUNS runs. On a shared machine the CPU time is the
# figure to compare; the wall time is shown beside it.
bench_cpu() {
  local runs=$1 bc="" bw="" t w u s c
  shift
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r w u s <<<"$t"
    c=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
    if [ -z "$bc" ] || awk -v a="$c" -v b="$bc" 'BEGIN { exit !(a < b) }'; then bc=$c; bw=$w; fi
  done
  echo "$bc $bw"
}

# bench_pair RUNS "CMD A" "CMD B": runs A and B in turn, A B A B ..., RUNS times
# each after one warm-up of each, and prints "ratio a b": the median of the
# pair-by-pair wall ratios A/B and the median wall seconds of each side.
# Pairing keeps the ratio meaningful while the machine's speed drifts.
bench_pair() {
  local runs=$1 a=$2 b=$3 i t0 ta tb ra=() rb=() rr=()
  eval "$a" >/dev/null 2>&1 </dev/null
  eval "$b" >/dev/null 2>&1 </dev/null
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME; eval "$a" >/dev/null 2>&1 </dev/null; ta=$(awk -v s="$t0" -v e="$EPOCHREALTIME" 'BEGIN { print e - s }')
    t0=$EPOCHREALTIME; eval "$b" >/dev/null 2>&1 </dev/null; tb=$(awk -v s="$t0" -v e="$EPOCHREALTIME" 'BEGIN { print e - s }')
    ra+=("$ta"); rb+=("$tb"); rr+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN { print x / y }')")
  done
  echo "$(bench_median "${rr[@]}") $(bench_median "${ra[@]}") $(bench_median "${rb[@]}")"
}

bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_rss CMD...: peak resident set of one run of CMD, in MiB.
bench_rss() {
  local f
  f=$(mktemp)
  /usr/bin/time -f %M -o "$f" "$@" >/dev/null 2>&1 || true
  awk '{ k = $1 } END { printf "%.1f", k / 1024 }' "$f"
  rm -f "$f"
}

# bench_needs NAME BINARY [COMMAND...]: ends the script (status 0, one line
# saying why) when BINARY is not built or a COMMAND is not installed; else
# sets $work to a temporary folder that is removed when the script exits.
bench_needs() {
  local name=$1 bin=$2 c
  shift 2
  [ -x "$bin" ] || { echo "bench/$name: $bin not built"; exit 0; }
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "bench/$name: $c missing"; exit 0; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

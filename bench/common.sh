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

#!/usr/bin/env bash
# Orbi equaliser stage: a 10-minute stereo stream in 1024-frame chunks; real-time factor on one core.
set -euo pipefail
exe="${BUILD_DIR:-build/default}/bench/orbi_eq/bench_orbi_eq"
[ -x "$exe" ] || { echo "bench/orbi_eq: $exe not built"; exit 0; }
echo "== orbi_eq: EqProcess on 10 minutes of 44.1 kHz stereo in 1024-frame chunks (target: at least 200x real time)"
"$exe" --benchmark_format=csv 2>/dev/null | awk -F, '
  NR == 1 { for (i = 1; i <= NF; ++i) if ($i ~ /x_realtime/) col = i; next }
  /BM_/ { gsub(/"/, "", $1); printf "  %-40s %8.0f ms CPU   %6.0fx real time\n", $1, $4, $col }'

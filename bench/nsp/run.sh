#!/usr/bin/env bash
# 4096-point forward + inverse pair: nsp against FFTW called directly.
set -euo pipefail
exe="${BUILD_DIR:-build/default}/bench/nsp/bench_nsp"
[ -x "$exe" ] || { echo "bench/nsp: $exe not built"; exit 0; }
echo "== nsp: 4096-point forward + inverse pair"
out=$("$exe" --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.05 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
echo "$out" | grep '_min' | awk -F, '{ gsub(/"/, "", $1); printf "  %-32s %8.2f us\n", $1, $4 / 1000 }'
echo "$out" | grep '_min' | awk -F, '
  /NspPair/ { nsp = $4 } /SameResults/ { same = $4 } /Bare/ { bare = $4 }
  END { if (bare > 0) printf "  nsp over FFTW doing the same work: %+.1f %%; over bare FFTW: %+.1f %%\n", (nsp / same - 1) * 100, (nsp / bare - 1) * 100 }'

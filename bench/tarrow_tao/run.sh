#!/usr/bin/env bash
# Tarrow: track-at-once write time of a 1-, 5- and 20-minute audio track to the
# virtual drive (26 blocks per write, as the tarrow command sends them).
# Target: time per minute of audio the same at every length (linear growth).
set -euo pipefail
exe="${BUILD_DIR:-build/default}/bench/tarrow_tao/bench_tarrow_tao"
[ -x "$exe" ] || { echo "bench/tarrow_tao: $exe not built"; exit 0; }
echo "== tarrow: track-at-once write to the virtual drive (per track; items/s = audio blocks per second)"
"$exe" 2>/dev/null | grep BM_

#!/usr/bin/env bash
# Orbi: message-thread time per buffer, playback refill and recording handler.
set -euo pipefail
exe="${BUILD_DIR:-build/default}/bench/orbi/bench_orbi"
[ -x "$exe" ] || { echo "bench/orbi: $exe not built"; exit 0; }
echo "== orbi: message-thread work per buffer (simulated device; CPU column = the host thread, Time includes the simulator's hand-offs)"
"$exe" --benchmark_min_time=0.2 2>/dev/null | grep BM_

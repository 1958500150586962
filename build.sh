#!/usr/bin/env bash
# One entry point for building, testing and running the demo.
#   ./build.sh deps     install missing Debian packages (quiet when all are present)
#   ./build.sh build    configure and build the default (optimised + debug info) tree
#   ./build.sh test     deps, then build and run every suite in the default and asan trees,
#                       then every fuzz target for FUZZ_CI_SECONDS (default 20)
#   ./build.sh demo     deps, build, then run the product demo
#   ./build.sh bench    build and run the benchmarks (by hand, not in CI)
#   ./build.sh fuzz     build the libFuzzer targets with clang (build/fuzz) and run each
#                       for FUZZ_SECONDS (default 60) on a copy of its seed corpus
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libasound2-dev libcli11-dev
  sox libcdio-utils alsa-utils
  llvm
  clang libclang-rt-14-dev
)

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

configure_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
}

run_tests() {
  local preset=$1
  echo "== test suites: $preset"
  ctest --preset "$preset" -j "$JOBS"
}

# The fuzz tree: clang, every library instrumented for coverage and the
# sanitizers, only the fuzz targets built.
fuzz_build() {
  local dir=$1
  local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON \
    -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF -DONLY="wavefile;nsp;tvq;vqfplugin;cdrdriver;fuzz" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$dir" --target fuzz_all -j "$JOBS"
}

# Runs every target of the fuzz tree for $2 seconds on a copy of
# fuzz/corpus/<target>/ and prints one summary line per target. Fails when a
# target crashed; the input that did it is kept in <tree>/artifacts/.
fuzz_run() {
  local dir=$1 seconds=$2 failed=0
  mkdir -p "$dir/artifacts"
  for exe in "$dir"/fuzz/*_fuzz; do
    [ -x "$exe" ] || continue
    local name work log status execs crashes
    name=$(basename "$exe")
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
    log="$dir/artifacts/$name.log"
    status=0
    "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name-" "$work" >"$log" 2>&1 || status=$?
    rm -rf "$work"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    crashes=0
    [ "$status" -ne 0 ] && crashes=1
    printf 'fuzz %-12s executions=%-9s time=%ss crashes=%s\n' "$name" "${execs:-?}" "$seconds" "$crashes"
    if [ "$status" -ne 0 ]; then
      failed=1
      tail -n 40 "$log"
    fi
  done
  return $failed
}

cmd=${1:-build}
case "$cmd" in
  deps) deps ;;
  build) deps; configure_build default ;;
  test)
    deps
    configure_build default
    run_tests default
    configure_build asan
    run_tests asan
    echo "== fuzz targets: ${FUZZ_CI_SECONDS:-20} s each"
    fuzz_build build/fuzz
    fuzz_run build/fuzz "${FUZZ_CI_SECONDS:-20}"
    ;;
  demo)
    deps
    configure_build default
    BUILD_DIR=build/default tools/demo.sh
    ;;
  bench)
    deps
    configure_build default
    for r in bench/*/run.sh; do
      [ -f "$r" ] && BUILD_DIR=build/default bash "$r"
    done
    ;;
  fuzz)
    deps
    fuzz_build "${FUZZ_BUILD_DIR:-build/fuzz}"
    fuzz_run "${FUZZ_BUILD_DIR:-build/fuzz}" "${FUZZ_SECONDS:-60}"
    ;;
  *) echo "usage: $0 {deps|build|test|demo|bench|fuzz}" >&2; exit 2 ;;
esac

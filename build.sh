#!/usr/bin/env bash
# One entry point for building, testing and running the demo.
#   ./build.sh deps     install missing Debian packages (quiet when all are present)
#   ./build.sh build    configure and build the default (optimised + debug info) tree
#   ./build.sh test     deps, then build and run every suite in the default and asan trees
#   ./build.sh demo     deps, build, then run the product demo
#   ./build.sh bench    build and run the benchmarks (by hand, not in CI)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libasound2-dev libcli11-dev
  sox libcdio-utils alsa-utils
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
  *) echo "usage: $0 {deps|build|test|demo|bench}" >&2; exit 2 ;;
esac

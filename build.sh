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
#   ./build.sh windows  cross-build the Windows DLLs with mingw-w64 (build/windows-i686/dll,
#                       build/windows-x86_64/dll), check the i686 exports and record layouts and
#                       run the x86-64 DLLs under wine64 through windows/winhost
#                       (also run at the end of `test`; skipped when mingw cannot be installed)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libasound2-dev libcli11-dev
  sox libcdio-utils alsa-utils cdrdao bchunk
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

# The Windows cross-build: its own package list, installed on demand; when
# that fails the step is skipped with a message, never failed.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)
WINE_PACKAGES=(wine64 locales)
WINDOWS_FOLDERS="wavefile;nsp;tvq;processing;recplay;vqfplugin;cdrdriver;emulator;windows"

windows_deps() {
  local saved=("${PACKAGES[@]}")
  PACKAGES=("$@")
  local status=0
  deps || status=$?
  PACKAGES=("${saved[@]}")
  return $status
}

windows_build() {
  local arch=$1 dir=build/windows-$1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF -DONLY="$WINDOWS_FOLDERS" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# Builds both architectures, then: the export table of every i686 DLL against
# its .def, the decorated names of the public prototypes (clang, Visual C++
# rules) against lumo.def and orbi.def, the 32-bit record layouts.
windows() {
  echo "== windows: mingw-w64 cross-build and export checks"
  if ! windows_deps "${WINDOWS_PACKAGES[@]}"; then
    echo "SKIP windows: the mingw-w64 packages (${WINDOWS_PACKAGES[*]}) could not be installed"
    return 0
  fi
  local failed=0 passed=0 line
  windows_build i686
  windows_build x86_64
  local checks=(
    "windows/check_exports.sh build/windows-i686/dll/lumo.dll processing/lumo.def"
    "windows/check_exports.sh build/windows-i686/dll/orbi.dll recplay/orbi.def"
    "windows/check_exports.sh build/windows-i686/dll/harmel.dll vqfplugin/harmel.def"
    "windows/check_exports.sh build/windows-i686/dll/tarrow.dll cdrdriver/tarrow.def"
    "tools/abi/check_decorations.sh processing/lumo.h $PWD/processing/lumo.def $PWD"
    "tools/abi/check_decorations.sh recplay/orbi.h $PWD/recplay/orbi.def $PWD"
    "windows/check_layouts.sh $PWD"
  )
  for line in "${checks[@]}"; do
    if bash $line; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  # The x86-64 DLLs under wine64, loaded by the test host.
  if windows_deps "${WINE_PACKAGES[@]}"; then
    if bash windows/run_wine.sh build/windows-x86_64/dll; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    # The platform, wave file, Lumo, Harmel and Tarrow suites built for
    # x86-64 Windows and run under wine64.
    if WINDOWS_FOLDERS="$WINDOWS_FOLDERS" JOBS="$JOBS" bash windows/run_suites.sh build/windows-x86_64; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  else
    echo "SKIP wine: ${WINE_PACKAGES[*]} could not be installed; the DLLs were not run"
  fi
  echo "windows checks: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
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
    windows
    ;;
  windows) windows ;;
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
  *) echo "usage: $0 {deps|build|test|demo|bench|fuzz|windows}" >&2; exit 2 ;;
esac

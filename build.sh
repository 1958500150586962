#!/usr/bin/env bash
# One entry point for building, testing and running the demo.
#   ./build.sh deps     install missing Debian packages (quiet when all are present)
#   ./build.sh build    configure and build the default (optimised + debug info) tree
#   ./build.sh test     deps, then build and run every suite in the default and asan trees,
#                       every fuzz target for FUZZ_CI_SECONDS (default 20), the 32-bit tree
#                       (test32) and the Windows step; prints "== stage: N s" after each stage
#   ./build.sh demo     deps, build, then run the product demo
#   ./build.sh bench    build and run the benchmarks (by hand, not in CI)
#   ./build.sh fuzz     build the libFuzzer targets with clang (build/fuzz) and run each
#                       for FUZZ_SECONDS (default 60) on a copy of its seed corpus
#   ./build.sh test32   build the libraries and their suites for 32-bit x86 (-m32, SSE2) in
#                       build/i386 and run them under qemu-i386 (skipped when the i386
#                       packages cannot be installed)
#   ./build.sh format   apply the house style (.clang-format) to every tracked C and C++ file;
#                       `test` checks it first (stage "style") and fails on any difference
#   ./build.sh package  build the Debian packages (CPack) in build/package, prefix /usr:
#                       liblumo1, liborbi1, libharmel1, libtarrow1, audio-cd-libs-dev, audio-cd-tools
#   ./build.sh windows  cross-build the Windows DLLs with mingw-w64 (build/windows-i686/dll,
#                       build/windows-x86_64/dll), check the i686 exports and record layouts and
#                       run the x86-64 DLLs under wine64 through windows/winhost
#                       (also run at the end of `test`; skipped when mingw cannot be installed)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libasound2-dev libcli11-dev libpng-dev
  sox libcdio-utils alsa-utils cdrdao bchunk
  llvm
  clang libclang-rt-14-dev
  scdoc groff-base dpkg-dev fakeroot file lintian
  python3
  clang-format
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

# Every tracked C and C++ source, the generated string table included (it opts out itself).
style_files() {
  git ls-files -- '*.c' '*.cpp' '*.h'
}

style_check() {
  style_files | xargs -r clang-format --dry-run --Werror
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

# The 32-bit tree: the suites built with -m32 and run under qemu-user
# (cmake/linux-i386.cmake). The i386 libraries come from the i386 archive,
# installed beside the host's own; Multi-Arch "same" packages must have the
# host's exact version, so they are pinned to it for this install only, and
# the install is made only when apt's plan upgrades or removes nothing.
I386_PACKAGES=(g++-multilib qemu-user libgtest-dev:i386 libgmock-dev:i386 libfftw3-dev:i386 libasound2-dev:i386)

deps32() {
  local missing=() p
  for p in "${I386_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  [ "$(dpkg --print-architecture)" = amd64 ] || { echo "the 32-bit tree needs an amd64 host"; return 1; }
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 || return 1
  fi
  $sudo apt-get update -qq || return 1
  # Every Multi-Arch "same" package of the host, and every source package it
  # comes from (libc6-i386 and lib32stdc++6 are amd64 packages of glibc and
  # gcc), preferred at the installed version (990: above a newer candidate,
  # never a downgrade).
  local prefs
  prefs=$(mktemp)
  dpkg-query -W -f='${Package}\t${Architecture}\t${Version}\t${Multi-Arch}\t${source:Package}\n' |
    awk -F '\t' '$2 == "amd64" && $4 == "same" {
           printf "Package: %s:i386\nPin: version %s\nPin-Priority: 990\n\n", $1, $3
           if (!($5 in seen)) { seen[$5] = 1; printf "Package: src:%s\nPin: version %s\nPin-Priority: 990\n\n", $5, $3 }
         }' >"$prefs"
  chmod 644 "$prefs"
  local apt=($sudo apt-get -o DPkg::Lock::Timeout=600 -o Dir::Etc::Preferences="$prefs" -y --no-install-recommends)
  local plan status=0
  plan=$(DEBIAN_FRONTEND=noninteractive "${apt[@]}" -s install "${missing[@]}" 2>&1) || status=$?
  if [ $status -ne 0 ]; then
    rm -f "$prefs"
    echo "$plan" | tail -n 5
    return 1
  fi
  if echo "$plan" | grep -Eq '^(Inst [^ ]+ \[|Remv )'; then
    rm -f "$prefs"
    echo "installing the i386 packages would change host packages:"
    echo "$plan" | grep -E '^(Inst [^ ]+ \[|Remv )' | head -n 10
    return 1
  fi
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" -qq install "${missing[@]}" >/dev/null || status=$?
  rm -f "$prefs"
  return $status
}

# The folders of the 32-bit tree: every library and its suites. Left out: the
# commands (tools/: their suites run the command binaries, and qemu-user
# without binfmt cannot start a 32-bit child), bench/, fuzz/ and windows/.
TEST32_FOLDERS="wavefile;nsp;tvq;processing;recplay;vqfplugin;cdrdriver;emulator"
# Suites not built there: long runs over material that is the same on every
# platform, which take many minutes under qemu and find nothing the default
# tree does not (the codec's quality floors on long synthetic signals, Lumo's
# heavy fault tables; excluded under wine for the same reason).
TEST32_SKIP="tvq.quality_test;processing.faults_heavy_test"
# CI's budget: when the run has already taken TEST32_LATE seconds (default 30
# minutes) by the time the 32-bit tree starts, only the folders whose 32-bit
# faults it exists to catch are built and run (file offsets, rounding, the
# codec's pinned output), so the whole run stays within its time.
TEST32_CORE="wavefile;nsp;tvq;processing;recplay"

test32() {
  echo "== 32-bit tree: i386 code under qemu-user"
  if ! deps32; then
    echo "SKIP test32: the i386 packages (${I386_PACKAGES[*]}) could not be installed"
    return 0
  fi
  local dir=build/i386 folders=$TEST32_FOLDERS
  if [ "${CI:-}" = true ] && [ "$SECONDS" -ge "${TEST32_LATE:-1800}" ]; then
    folders=$TEST32_CORE
    echo "NOTE test32: the run has taken ${SECONDS} s; only $folders are built and run"
  fi
  # Optimised without debug information: the tree is only built to be run.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i386.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DBUILD_BENCH=OFF -DONLY="$folders" \
    -DSKIP_SUITES="$TEST32_SKIP" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  echo "== test suites: i386"
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure
}

# Runs "$@" and prints how long it took as "== stage: N s".
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

cmd=${1:-build}
case "$cmd" in
  deps) deps ;;
  deps32) deps32 ;;
  build) deps; configure_build default ;;
  test)
    stage deps deps
    stage style style_check
    stage "build default" configure_build default
    stage "test default" run_tests default
    stage "build asan" configure_build asan
    stage "test asan" run_tests asan
    echo "== fuzz targets: ${FUZZ_CI_SECONDS:-20} s each"
    stage "build fuzz" fuzz_build build/fuzz
    stage "run fuzz" fuzz_run build/fuzz "${FUZZ_CI_SECONDS:-20}"
    stage test32 test32
    stage windows windows
    ;;
  format) deps; style_files | xargs -r clang-format -i ;;
  test32) test32 ;;
  windows) windows ;;
  package)
    deps
    cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
    cmake --build build/package -j "$JOBS"
    (cd build/package && cpack)
    ls build/package/*.deb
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
  *) echo "usage: $0 {deps|deps32|build|test|format|test32|demo|bench|fuzz|windows|package}" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Builds the test suites of the platform layer, the wave file library, Lumo
# (processing), Harmel (vqfplugin) and Tarrow (cdrdriver), and nsp's and the
# codec's suites of pinned results, for 64-bit Windows
# and runs each test program under wine64: a fresh prefix in a temporary
# folder, no debug output, no display (Graphics=null), one persistent
# wineserver, every call under a time limit.
#   run_suites.sh BUILD_DIR
# BUILD_DIR is the x86-64 Windows build (cmake/mingw-x86_64.cmake, as
# ./build.sh windows makes it): the suites are added to it (BUILD_TESTS=ON), so
# the libraries are compiled once for the DLLs and the tests. GoogleTest is
# built for mingw-w64 from the Debian source package (/usr/src/googletest) into
# BUILD_DIR/googletest. Prints one line per test program and "N passed,
# N failed" (programs); exits 0 with a SKIP line when wine64 or the
# GoogleTest sources are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${JOBS:-2}

wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || true)
if [ -z "$wine" ]; then
  echo "SKIP suites under wine: wine64 is not installed"
  exit 0
fi
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "SKIP suites under wine: no GoogleTest sources in /usr/src/googletest (Debian libgtest-dev)"
  exit 0
fi
toolchain=$here/cmake/mingw-x86_64.cmake

# Tests that cannot apply on Windows, in one place: GoogleTest negative
# filters per program, with the reason. (Single cases inside a test that need
# POSIX say so with GTEST_SKIP or a NOTE line in their own output.)
declare -A EXCLUDE=(
  # The same long material as the default build, nothing Windows-specific:
  # the fault tables of every export with large inputs take minutes under wine.
  [processing_faults_heavy_test]="*"
)

# 1. GoogleTest for mingw-w64 x86-64 (once).
gtest=$build/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j"$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi

# 2. The suites (and the DLLs the host-protocol tests load).
suites=$build
cmake -S "$here" -B "$suites" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTS=ON -DBUILD_BENCH=OFF -DGTest_DIR="$gtest/install/lib/cmake/GTest" \
  -DONLY="${WINDOWS_FOLDERS:-wavefile;nsp;tvq;processing;recplay;vqfplugin;cdrdriver;emulator;windows}" >/dev/null
folders=(platform wavefile processing vqfplugin cdrdriver nsp tvq)
targets=()
for f in platform wavefile processing vqfplugin cdrdriver; do targets+=("$f/all"); done
# Of the signal-processing and codec suites, the ones that pin results that
# must be the same on every platform: the rounding tables, the codec's own
# functions and the format-freeze checksums.
targets+=(nsp_nsp_test tvq_pinned_math_test tvq_freeze_test)
targets+=(windows/all)
cmake --build "$suites" -j"$jobs" --target "${targets[@]}" >/dev/null

# 3. Run them under wine64.
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$work"
# The drive's Japanese texts come back through LoadStringA in the system code
# page: a Japanese locale gives code page 932, as on the hosts' systems.
# (Set for wine alone.) Wine also maps file names to this system's through
# that locale, so code page 932 names need it installed: when the machine
# lacks it, it is compiled into the work folder (LOCPATH), no root needed.
locpath=()
if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
  mkdir -p "$work/locale"
  # localedef's status is 1 for warnings with the locale written.
  if localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" >/dev/null 2>&1 ||
     [ -d "$work/locale/ja_JP.UTF-8" ]; then
    locpath=(LOCPATH="$work/locale")
  else
    echo "NOTE no ja_JP.UTF-8 locale here (package locales): file names outside ASCII cannot be made under wine"
  fi
fi
in_japanese() { env "${locpath[@]}" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$@"; }
export ORBI_AUDIO=sim
wineserver=$(dirname "$wine")/wineserver
cleanup() {
  timeout 20 "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# The system's audio device (wine's ALSA driver) plays into ALSA's file
# plugin over null: no sound card needed.
cat > "$work/.asoundrc" <<ASOUND
pcm.!default {
  type file
  slave.pcm { type null }
  file "$work/alsa-out.raw"
  format "raw"
}
ASOUND
in_japanese timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
in_japanese timeout 30 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
in_japanese timeout 30 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 || true
# The desktop process started by wineboot chose its display driver before
# the values above existed: a fresh, persistent server reads them.
timeout 20 "$wineserver" -k >/dev/null 2>&1 || true
in_japanese "$wineserver" -p >/dev/null 2>&1 || true

passed=0 failed=0
for f in "${folders[@]}"; do
  for exe in "$suites/$f"/*_test.exe; do
    [ -e "$exe" ] || continue
    name=$(basename "$exe" .exe)
    filter=${EXCLUDE[$name]:-}
    if [ "$filter" = "*" ]; then
      echo "skip $name (excluded under wine, see run_suites.sh)"
      continue
    fi
    args=()
    [ -n "$filter" ] && args+=("--gtest_filter=-$filter")
    log=$work/$name.log
    # Relative to the suite's folder, as ctest runs it (absolute
    # Linux paths resolve through the Z: drive of the current folder).
    if (cd "$(dirname "$exe")" && in_japanese timeout 300 "$wine" "$exe" "${args[@]}" >"$log" 2>&1); then
      tests=$(grep -o '\[  PASSED  \] [0-9]* test' "$log" | grep -o '[0-9]*' || echo 0)
      skipped=$(grep -o '\[  SKIPPED \] [0-9]* test' "$log" | grep -o '[0-9]*' || echo 0)
      echo "ok   $f.$name ($tests passed, $skipped skipped)"
      passed=$((passed + 1))
    else
      echo "FAIL $f.$name"
      grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -20 | sed 's/^/     /'
      failed=$((failed + 1))
    fi
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

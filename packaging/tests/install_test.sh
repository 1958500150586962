#!/usr/bin/env bash
# The install as a user of the libraries meets it, from an already built tree:
#  1. `cmake --install` into a DESTDIR (prefix /usr): each library with its
#     SONAME and version links, exactly the public headers and the ABI headers
#     they include, pkg-config files whose Requires.private match what the
#     library really links, the commands, manual pages and completions;
#  2. a host outside the tree, built twice (pkg-config; find_package) and run
#     against the installed libraries;
#  3. the installed harmel command finds the installed plug-in by its SONAME;
#  4. the Debian packages (CPack) pass lintian without errors, together
#     unpack to the same tree as the install, and depend on the owners of the
#     libraries their files open with dlopen.
# Usage: install_test.sh <build dir> <source dir>
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

for tool in cmake cpack c++ pkg-config readelf strings groff dpkg-deb dpkg-shlibdeps fakeroot file lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./build.sh deps installs it)"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
run() {
  local log=$tmp/log
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
}

# ---- 1. the install --------------------------------------------------------
if ! DESTDIR=$root run cmake --install "$build" --prefix /usr; then
  echo "FAIL cmake --install"
  exit 1
fi
lib=$(find "$root/usr" -name liblumo.so.1 -printf '%h\n' | head -n 1)
if [ -z "$lib" ]; then
  echo "FAIL no liblumo.so.1 installed"
  exit 1
fi
export LD_LIBRARY_PATH=$lib
version=$(sed -n 's/^project(audio_cd_libs VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
major=${version%%.*}

for name in lumo orbi harmel tarrow; do
  so=$lib/lib$name.so
  [ -f "$so.$version" ] && [ ! -L "$so.$version" ] || fail "$name: no lib$name.so.$version"
  [ "$(readlink "$so.$major")" = "lib$name.so.$version" ] || fail "$name: lib$name.so.$major does not link to lib$name.so.$version"
  [ "$(readlink "$so")" = "lib$name.so.$major" ] || fail "$name: lib$name.so does not link to lib$name.so.$major"
  soname=$(readelf -d "$so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "$name: SONAME '$soname'"

  # Requires.private against the libraries it is linked with.
  needed=$(readelf -d "$so.$version" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  requires=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --print-requires-private "$name" | awk '{ print $1 }')
  for pair in fftw3f=libfftw3f.so alsa=libasound.so; do
    module=${pair%%=*}
    if grep -q "^${pair#*=}" <<<"$needed"; then
      grep -qx "$module" <<<"$requires" || fail "$name.pc: links ${pair#*=} but Requires.private lacks $module"
    else
      grep -qx "$module" <<<"$requires" && fail "$name.pc: Requires.private has $module, which lib$name does not link"
    fi
  done
done

# Only the public headers, with what they include beside them.
headers=$(cd "$root/usr/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
want=$(LC_ALL=C sort <<'EOF'
harmel/harmel.h
harmel/platform/abi.h
harmel/platform/host_window.h
lumo/lumo.h
lumo/platform/abi.h
orbi/orbi.h
orbi/platform/abi.h
orbi/platform/message_window.h
tarrow/tarrow.h
tarrow/platform/abi.h
EOF
)
[ "$headers" = "$want" ] || fail "installed headers differ from the public set:$(diff <(echo "$want") <(echo "$headers") | sed 's/^/\n  /')"

for f in usr/bin/lumo usr/bin/orbi usr/bin/harmel usr/bin/tarrow \
         usr/share/man/man1/lumo.1.gz usr/share/man/man3/tarrow.3.gz \
         usr/share/bash-completion/completions/tarrow; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done
for f in "$root"/usr/share/man/man*/*.gz; do
  warnings=$(gzip -dc "$f" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$f"): $warnings"
done

# ---- 2. a host outside the tree -------------------------------------------
cp -r "$src/packaging/tests/consumer" "$tmp/consumer"
check_host() {
  local exe=$1 how=$2
  local resolved
  resolved=$(ldd "$exe" | awk '/liblumo.so/ { print $3 }')
  [ "$resolved" = "$lib/liblumo.so.$major" ] || fail "$how: the host loads liblumo from '$resolved'"
  run "$exe" || fail "$how: the host failed against the installed libraries"
}
# As a cross build would: the modules found through PKG_CONFIG_PATH, system
# paths moved under PKG_CONFIG_SYSROOT_DIR; the ${pcfiledir} paths stay as they are.
export PKG_CONFIG_PATH=$lib/pkgconfig
if flags=$(PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs lumo orbi harmel tarrow); then
  # shellcheck disable=SC2086
  if run c++ -std=c++17 -Werror "$tmp/consumer/consumer.cpp" -o "$tmp/host-pc" $flags; then
    check_host "$tmp/host-pc" pkg-config
  else
    fail "the host does not build with pkg-config ($flags)"
  fi
else
  fail "pkg-config --cflags --libs lumo orbi harmel tarrow"
fi
[ "$(pkg-config --variable=prefix lumo)" -ef "$root/usr" ] || fail "lumo.pc: prefix $(pkg-config --variable=prefix lumo) is not the install's"
unset PKG_CONFIG_PATH

if run cmake -S "$tmp/consumer" -B "$tmp/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" &&
   run cmake --build "$tmp/consumer-build"; then
  check_host "$tmp/consumer-build/consumer" find_package
else
  fail "the host does not build with find_package"
fi

# ---- 3. the installed harmel finds the installed plug-in ------------------
unset HARMEL_PLUGIN
wav=$tmp/tone.wav
if run "$root/usr/bin/lumo" generate "$wav" --duration 1s; then
  run "$root/usr/bin/harmel" -q export "$wav" "$tmp/tone.vqf" ||
    fail "the installed harmel command could not export with the installed plug-in"
  [ -s "$tmp/tone.vqf" ] || fail "harmel export wrote no VQF file"
else
  fail "the installed lumo command could not generate a WAV file"
fi

# ---- 4. the Debian packages ------------------------------------------------
if ! run cpack --config "$build/CPackConfig.cmake" -B "$tmp/deb"; then
  echo "FAIL cpack"
  exit 1
fi
debs=("$tmp"/deb/*.deb)
installed=$(cd "$root" && find . ! -type d | sed 's|^\./|/|' | LC_ALL=C sort)
packaged=$(for d in "${debs[@]}"; do dpkg-deb -c "$d"; done |
  awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | LC_ALL=C sort)
[ "$installed" = "$packaged" ] ||
  fail "the packages do not unpack to the install:$(diff <(echo "$installed") <(echo "$packaged") | sed 's/^/\n  /')"
# The development package brings what pkg-config needs for Requires.private.
dev_depends=$(dpkg-deb -f "$tmp"/deb/*-dev_*.deb Depends)
for module in $(cat "$lib"/pkgconfig/*.pc | sed -n 's/^Requires.private://p' | tr ',' ' '); do
  owner=$(dpkg-query -S "$(pkg-config --path "$module")" | sed 's/[:,].*//')
  grep -Eq "(^|, )$owner( |,|$)" <<<"$dev_depends" ||
    fail "the development package does not depend on $owner (pkg-config module $module); Depends: $dev_depends"
done
# Libraries a program or library opens with dlopen when first needed (FFTW,
# ALSA, libpng) are invisible to dpkg-shlibdeps: each package must depend on the
# owner of every system library its files name but do not link.
for d in "${debs[@]}"; do
  x="$tmp/x-$(basename "$d" .deb)"
  dpkg-deb -x "$d" "$x"
  depends=$(dpkg-deb -f "$d" Depends)
  while IFS= read -r f; do
    file -b "$f" | grep -q '^ELF' || continue
    needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for name in $(strings -a "$f" | grep -Ex 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' | sort -u); do
      grep -qx "$name" <<<"$needed" && continue
      case $name in liblumo.so.* | liborbi.so.* | libharmel.so.* | libtarrow.so.*) continue ;; esac
      path=$(c++ -print-file-name="$name")
      [ "$path" != "$name" ] || { fail "$(basename "$f") opens $name, which this machine does not have"; continue; }
      owner=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | sed 's/[:,].*//')
      [ -n "$owner" ] || owner=$(dpkg-query -S "$path" 2>/dev/null | sed 's/[:,].*//')
      grep -Eq "(^|, )$owner( |,|$)" <<<"$depends" ||
        fail "$(basename "$d") does not depend on $owner, whose $name $(basename "$f") opens; Depends: $depends"
    done
  done < <(find "$x" -type f)
done
lintian_out=$(lintian --fail-on error "${debs[@]}" 2>&1)
status=$?
errors=$(grep '^E:' <<<"$lintian_out")
if [ $status -ne 0 ] || [ -n "$errors" ]; then
  fail "lintian:"$'\n'"$lintian_out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures install fault(s)"
  exit 1
fi
echo "installed, built against and run from $(basename "$lib"); ${#debs[@]} packages pass lintian"

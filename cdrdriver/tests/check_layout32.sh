#!/usr/bin/env bash
# Compiles the public header for a 32-bit x86 target, where its static
# assertions pin every documented offset of the shared records. Needs clang;
# no 32-bit runtime: the host's C++ headers are used, with an empty stand-in
# for the one 32-bit glibc header they ask for. Exit 77 = skipped.
set -euo pipefail
root="$1"
command -v clang++ >/dev/null || exit 77
command -v g++ >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gnu"
: > "$work/gnu/stubs-32.h"
includes=(-isystem "$work")
while read -r dir; do
  includes+=(-isystem "$dir")
done < <(echo | g++ -xc++ -E -v - 2>&1 | sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ /' | sed 's/^ //' | grep -v '/gcc/')
cat > "$work/layout.cpp" <<'CPP'
#include "cdrdriver/tarrow.h"
static_assert(sizeof(void*) == 4, "this check runs on a 32-bit target");
CPP
clang++ --target=i686-linux-gnu -std=c++20 -fsyntax-only -nostdinc++ "${includes[@]}" -I"$root" "$work/layout.cpp"

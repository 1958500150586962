#!/usr/bin/env bash
# Compiles the public headers with the 32-bit Windows compiler, where their
# static assertions pin every documented offset of the records shared with
# hosts (Tarrow's context, request and track records, Harmel's extension
# records, the codec records).
#   check_layouts.sh SOURCE_ROOT [COMPILER]
set -euo pipefail
root=$1
cxx=${2:-i686-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "SKIP: $cxx is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/layouts.cpp" <<'CPP'
#include "cdrdriver/tarrow.h"
#include "vqfplugin/harmel.h"
#include "tvq/tvq.h"
static_assert(sizeof(void*) == 4, "this check runs on a 32-bit target");
CPP
"$cxx" -std=c++20 -fsyntax-only -I"$root" "$work/layouts.cpp"
echo "OK: record layouts of tarrow.h, harmel.h and tvq.h hold for i686 Windows"

#!/usr/bin/env bash
# Checks that a public header's prototypes decorate, under the 32-bit Visual
# C++ rules, to exactly the names a module-definition file exports, and that
# the ordinals there are 1..N in the order listed.
#   check_decorations.sh HEADER DEFFILE SOURCE_ROOT
# clang++ --target=i686-pc-windows-msvc decorates as Visual C++ does; a small
# translation unit takes the address of every exported function and llvm-nm
# lists what it refers to.
set -euo pipefail
header=$1 def=$2 root=$3
clang=$(command -v clang++ || true)
nm=$(command -v llvm-nm || ls /usr/bin/llvm-nm-* 2>/dev/null | head -n1 || true)
if [ -z "$clang" ] || [ -z "$nm" ]; then
  echo "SKIP: clang++ or llvm-nm not installed"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Exported names and ordinals from the .def file.
awk '/^[[:space:]]*\?/ { print $1 }' "$def" | sort > "$work/expected"
ords=$(awk '/^[[:space:]]*\?/ { sub("@", "", $2); print $2 }' "$def" | tr '\n' ' ')
n=$(wc -l < "$work/expected")
want=$(seq 1 "$n" | tr '\n' ' ')
if [ "$ords" != "$want" ]; then
  echo "FAIL: ordinals in $def are not 1..$n in order: $ords"
  exit 1
fi

{
  echo "#include \"$header\""
  echo "void* exported[] = {"
  sed -E 's/^\?([A-Za-z0-9_]+)@@.*/    reinterpret_cast<void*>(\&\1),/' "$work/expected"
  echo "};"
} > "$work/check.cpp"

"$clang" --target=i686-pc-windows-msvc -std=c++20 -nostdinc++ -isystem "$root/tools/abi/shim" \
  -I "$root" -c "$work/check.cpp" -o "$work/check.obj"
"$nm" "$work/check.obj" | awk '$1 == "U" { print $2 }' | sort > "$work/actual"

if ! diff -u "$work/expected" "$work/actual"; then
  echo "FAIL: the prototypes in $header do not decorate to the names in $def"
  exit 1
fi
echo "OK: $n decorated names of $header match $def"

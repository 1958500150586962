#!/usr/bin/env bash
# Diffs a DLL's export table against the interface's module-definition file:
# the same names, nothing more, and, where the .def gives ordinals, the same
# ordinals.
#   check_exports.sh DLL DEFFILE
# Uses llvm-readobj --coff-exports.
set -euo pipefail
dll=$1 def=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Expected: "name ordinal" (ordinal "-" where the .def gives none), sorted.
awk '
  /^[[:space:]]*;/ || /^[[:space:]]*$/ { next }
  $1 == "LIBRARY" || $1 == "EXPORTS" { next }
  { ord = "-"; for (i = 2; i <= NF; i++) if ($i ~ /^@[0-9]+$/) ord = substr($i, 2); print $1, ord }
' "$def" | LC_ALL=C sort > "$work/expected"

readobj=$(command -v llvm-readobj || ls /usr/bin/llvm-readobj-* 2>/dev/null | head -n1 || true)
if [ -z "$readobj" ]; then echo "SKIP: llvm-readobj is not installed"; exit 0; fi
"$readobj" --coff-exports "$dll" | awk '
  $1 == "Ordinal:" { ord = $2 }
  $1 == "Name:" { print $2, ord }' > "$work/table"
# Where the .def gives no ordinal, the table's ordinal is not compared.
awk 'NR == FNR { want[$1] = $2; next } { print $1, (($1 in want) && want[$1] == "-") ? "-" : $2 }' \
  "$work/expected" "$work/table" | LC_ALL=C sort > "$work/actual"

name=$(basename "$dll")
if ! diff -u "$work/expected" "$work/actual" > "$work/diff"; then
  echo "FAIL: the export table of $name differs from $(basename "$def") (- wanted, + found):"
  tail -n +3 "$work/diff" | grep '^[-+]' || true
  exit 1
fi
echo "OK: $name exports exactly the $(wc -l < "$work/expected") names of $(basename "$def")$(grep -q ' [0-9]' "$work/expected" && echo ' at their ordinals')"

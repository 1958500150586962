#!/usr/bin/env bash
# The product demo: runs every step in tools/demo.d in name order.
# Each step gets BUILD_DIR (the build tree) and DEMO_DIR (the output folder).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build/default}
export DEMO_DIR=${DEMO_DIR:-demo-out}
mkdir -p "$DEMO_DIR"
shopt -s nullglob
steps=(tools/demo.d/*.sh)
if [ ${#steps[@]} -eq 0 ]; then
  echo "demo: nothing to show yet"
  exit 0
fi
for step in "${steps[@]}"; do
  echo
  echo "=== $(basename "$step" .sh)"
  bash "$step"
done
echo
echo "demo output is in $DEMO_DIR/"

#!/usr/bin/env bash
# Installs what the demo needs, builds into build/ and runs every demo part in
# examples/demo/ in order (each is a small script on bundled sample data).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
deps_install demo
scripts/build.sh build -DBUILD_TESTING=OFF
export PATH="$PWD/build/bin:$PATH"
export LD_LIBRARY_PATH="$PWD/build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for part in examples/demo/*.sh; do
  [[ -e $part ]] || continue
  echo "=== ${part#examples/demo/} ==="
  bash "$part"
done

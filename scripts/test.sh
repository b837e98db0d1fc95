#!/usr/bin/env bash
# Installs what the tests need, builds into build/ and runs the whole suite.
#   scripts/test.sh                 normal build in build/
#   scripts/test.sh --sanitize      AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
deps_install test

dir=build
opts=()
if [[ ${1:-} == --sanitize ]]; then
  dir=build-asan
  opts=(-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
scripts/build.sh "$dir" "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600

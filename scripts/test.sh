#!/usr/bin/env bash
# Installs what the tests need, builds into build/ and runs the whole suite.
#   scripts/test.sh                 normal build in build/
#   scripts/test.sh --sanitize      AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan          ThreadSanitizer build in build-tsan/, the tests of threads only
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
deps_install test

dir=build
opts=()
select=()
if [[ ${1:-} == --sanitize ]]; then
  dir=build-asan
  opts=(-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
elif [[ ${1:-} == --tsan ]]; then
  dir=build-tsan
  opts=(-DSANITIZE=thread -DCMAKE_BUILD_TYPE=Debug)
  select=(-L threads)
fi
scripts/build.sh "$dir" "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 "${select[@]}"

#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure and build into DIR.
# The options are applied on every call, not only the first: a folder that
# an earlier run configured differently (say without tests) is brought to
# what this caller asked for instead of being reused as it is.
set -euo pipefail
dir=$1
shift
cd "$(dirname "$0")/.."
cmake -S . -B "$dir" -G Ninja "$@"
# JOBS caps the parallel jobs on a shared machine (default: every core).
cmake --build "$dir" -j "${JOBS:-$(nproc)}"

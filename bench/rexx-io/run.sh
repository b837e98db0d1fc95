#!/usr/bin/env bash
# A REXX program that reads a 24-megapixel (6000x4000) 24 bpp PNG into
# variables with PXK_FileHeader/PXK_FilePalette/PXK_FileData and writes it
# as BMP with PXK_FileWrite, against ImageMagick converting the same file
# to BMP. Both run as whole processes, one thread each, best of N runs, on
# the same file in tmpfs. Prints the times, the peak memory of each, and
# the ratio ImageMagick / ours (above 1 means we are faster).
#
#   bench/rexx-io/run.sh [build-dir] [repeats]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
repeats=${2:-3}
lib=$build/lib/libpxkfuncs.so
[ -e "$lib" ] || { echo "no $lib: build the project first (cmake --build $build)" >&2; exit 1; }
# Absolute, since the runs below start from this script's folder.
build=$(cd "$build" && pwd)
convert=/usr/bin/convert-im6.q16
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }
export MAGICK_THREAD_LIMIT=1
export LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

work=$(mktemp -d /dev/shm/bench_rexx_io.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A picture with some texture so that PNG decoding does real work.
"$convert" -limit thread 1 -size 6000x4000 gradient:navy-orange -attenuate 0.3 +noise Gaussian \
  -depth 8 PNG24:"$work/in.png"
echo "input: 6000x4000 24 bpp PNG, $(($(stat -c %s "$work/in.png") / 1000000)) MB"

# best_of <label> <command...>: prints the best wall time in seconds and
# the peak resident size (MB) of that run; leaves the time in $best.
best_of() {
  local label=$1; shift
  local best_mem=
  best=
  for _ in $(seq "$repeats"); do
    local t m
    # A run that fails has no time worth printing.
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>"$work/stderr" ||
      { echo "$label failed:" >&2; cat "$work/stderr" >&2; exit 1; }
    read -r t m < "$work/time"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$t; best_mem=$((m / 1024))
    fi
  done
  printf '%-34s %6.2f s  %5d MB peak\n' "$label" "$best" "$best_mem"
}

cd "$here"
best_of "regina + pxkfuncs (PNG -> BMP)" regina ./png_to_bmp.rexx "$work/in.png" "$work/ours.bmp"
ours=$best
best_of "convert-im6.q16 (PNG -> BMP)" "$convert" -limit thread 1 "$work/in.png" BMP3:"$work/im.bmp"
theirs=$best

# Same pixels both ways, or the race means nothing.
"$convert" "$work/ours.bmp" "$work/ours.ppm"
"$convert" "$work/im.bmp" "$work/im.ppm"
cmp -s "$work/ours.ppm" "$work/im.ppm" || { echo "the two BMP files differ in their pixels" >&2; exit 1; }

awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "ratio ImageMagick / ours: %.2f (goal: 1.00 or more)\n", a / b }'

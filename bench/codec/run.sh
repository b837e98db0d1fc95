#!/usr/bin/env bash
# Decode and encode of a 24-megapixel (6000x4000) 24 bpp picture in PNG,
# JPEG, TIFF and BMP: libpxk (bench_codec) against ImageMagick, one thread
# each, best of N runs. Prints each time and the ratio ImageMagick / ours
# (above 1 means we are faster).
#
#   bench/codec/run.sh [build-dir] [repeats]
#
# Fairness:
#  - Both sides are timed as whole processes on the same files in tmpfs
#    (/dev/shm): decoding reads the file into memory (ImageMagick writes
#    to null:), encoding reads the same PPM and writes the format.
#  - Both decode the same files, made once by ImageMagick.
#  - Same settings: PNG zlib level 6 with adaptive filters (ImageMagick
#    -quality 65); JPEG quality 90, 4:2:0, no optimised Huffman tables;
#    TIFF uncompressed and LZW with the horizontal predictor; BMP 24 bpp.
# The picture: a camera photograph from SAMPLES_DIR scaled to 6000x4000
# with a little noise, or a synthetic one when no sample is there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
repeats=${2:-3}
driver=$build/bin/bench_codec
[ -x "$driver" ] || { echo "no $driver: build the project first (cmake --build $build)" >&2; exit 1; }
convert=/usr/bin/convert-im6.q16
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }
export MAGICK_THREAD_LIMIT=1
im=("$convert" -limit thread 1)

work=$(mktemp -d /dev/shm/bench_codec.XXXXXX)
trap 'rm -rf "$work"' EXIT

samples=${SAMPLES_DIR:-$here/../../../shared/samples}
photo=$(ls "$samples"/jpeg/mei_Nikon_D3100.jpg 2>/dev/null || true)
if [ -n "$photo" ]; then
  "${im[@]}" "$photo" -resize '6000x4000!' -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
  source_name="$(basename "$photo"), scaled, with noise"
else
  "${im[@]}" -size 6000x4000 gradient:navy-orange -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
  source_name="synthetic gradient with noise"
fi

# Seconds of the fastest of $repeats runs of a command.
best() {
  local best_t="" t
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best_t" ] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then best_t=$t; fi
  done
  printf '%.3f' "$best_t"
}

# Files to decode, written once by ImageMagick with the settings above.
"${im[@]}" "$work/in.ppm" -quality 65 "PNG24:$work/in.png"
"${im[@]}" "$work/in.ppm" -quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false "$work/in.jpg"
"${im[@]}" "$work/in.ppm" -compress None "$work/in.tif"
"${im[@]}" "$work/in.ppm" -compress LZW -define tiff:predictor=2 "$work/in_lzw.tif"
"${im[@]}" "$work/in.ppm" "BMP3:$work/in.bmp"

printf 'picture: 6000x4000, %s; best of %s runs, seconds\n' "$source_name" "$repeats"
printf '%-18s %10s %12s %8s\n' operation pxk ImageMagick ratio
row() {
  local name=$1 ours=$2 theirs=$3
  printf '%-18s %10s %12s %8.2f\n' "$name" "$ours" "$theirs" "$(awk -v a="$theirs" -v b="$ours" 'BEGIN { print a / b }')"
}

for f in in.png in.jpg in.tif in_lzw.tif in.bmp; do
  name=${f#in}; name=${name#.}; name=${name#_}
  row "decode ${name}" "$(best "$driver" decode "$work/$f")" "$(best "${im[@]}" "$work/$f" null:)"
done

row "encode png" "$(best "$driver" encode "$work/in.ppm" "$work/o.png" level=6)" \
  "$(best "${im[@]}" "$work/in.ppm" -quality 65 "PNG24:$work/m.png")"
row "encode jpg" "$(best "$driver" encode "$work/in.ppm" "$work/o.jpg" quality=90)" \
  "$(best "${im[@]}" "$work/in.ppm" -quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false "$work/m.jpg")"
row "encode tif" "$(best "$driver" encode "$work/in.ppm" "$work/o.tif" compression=none)" \
  "$(best "${im[@]}" "$work/in.ppm" -compress None "$work/m.tif")"
row "encode lzw.tif" "$(best "$driver" encode "$work/in.ppm" "$work/o_lzw.tif" compression=lzw)" \
  "$(best "${im[@]}" "$work/in.ppm" -compress LZW -define tiff:predictor=2 "$work/m_lzw.tif")"
row "encode bmp" "$(best "$driver" encode "$work/in.ppm" "$work/o.bmp")" \
  "$(best "${im[@]}" "$work/in.ppm" "BMP3:$work/m.bmp")"
# The outputs are comparable: print their sizes.
printf 'sizes (bytes) pxk / ImageMagick: png %s/%s  jpg %s/%s  lzw.tif %s/%s\n' \
  "$(stat -c %s "$work/o.png")" "$(stat -c %s "$work/m.png")" "$(stat -c %s "$work/o.jpg")" \
  "$(stat -c %s "$work/m.jpg")" "$(stat -c %s "$work/o_lzw.tif")" "$(stat -c %s "$work/m_lzw.tif")"

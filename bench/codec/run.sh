#!/usr/bin/env bash
# Decode and encode of a 24-megapixel (6000x4000) 24 bpp picture in PNG,
# JPEG, TIFF (none, LZW, Deflate), WebP and BMP: libpxk (bench_codec)
# against libvips and ImageMagick, one thread each, best of N runs. Prints
# each time and the ratios peer / ours (above 1 means we are faster).
# The newer types (TGA, PAM, HEIF, AVIF, JPEG XL): bench/codec/newer_types.sh.
#
#   bench/codec/run.sh [build-dir] [repeats]
#
# Fairness:
#  - All sides are timed as whole processes on the same files in tmpfs
#    (/dev/shm): decoding reads the file into memory (ImageMagick writes
#    to null:, libvips computes the average of every pixel, `vips avg`,
#    the lightest operation that makes it decode all of them), encoding
#    reads the same PPM and writes the format.
#  - All decode the same files, made once by ImageMagick.
#  - Same settings: PNG zlib level 6 with adaptive filters (ImageMagick
#    -quality 65; libvips compression=6 with filter=all, its adaptive
#    choice); JPEG quality 90, 4:2:0 (libvips subsample-mode=on: it turns
#    subsampling off at quality 90 by itself), no optimised Huffman tables; TIFF
#    uncompressed, and LZW and Deflate with the horizontal predictor; WebP
#    lossy quality 90; BMP 24 bpp (libvips cannot write BMP: "-").
#  - colour=srgb: a JPEG of the same picture carrying an Adobe RGB
#    compatible profile (Debian's icc-profiles-free), decoded and converted
#    to sRGB, perceptual with black-point compensation; libvips with
#    icc_transform of its embedded profile into Debian's sRGB.icc, written
#    to its own uncompressed .v format in tmpfs, ImageMagick with -profile.
#  - One thread: MAGICK_THREAD_LIMIT=1 and -limit thread 1,
#    VIPS_CONCURRENCY=1, PXK_THREADS=1 (our PNG writer filters rows on
#    several threads otherwise).
# The picture: a camera photograph from SAMPLES_DIR scaled to 6000x4000
# with a little noise of a fixed seed (every run works on the same files),
# or a synthetic one when no sample is there. KEEP_OUTPUTS=folder keeps
# our encoded files and our decoding of each file (as BMP) there, for
# comparing two builds byte by byte.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
repeats=${2:-3}
driver=$build/bin/bench_codec
[ -x "$driver" ] || { echo "no $driver: build the project first (cmake --build $build)" >&2; exit 1; }
convert=/usr/bin/convert-im6.q16
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips not installed" >&2; exit 1; }
export MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1 PXK_THREADS=1
im=("$convert" -limit thread 1)

work=$(mktemp -d /dev/shm/bench_codec.XXXXXX)
trap 'rm -rf "$work"' EXIT

samples=${SAMPLES_DIR:-$here/../../../shared/samples}
photo=$(ls "$samples"/jpeg/mei_Nikon_D3100.jpg 2>/dev/null || true)
if [ -n "$photo" ]; then
  "${im[@]}" "$photo" -resize '6000x4000!' -seed 26 -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
  source_name="$(basename "$photo"), scaled, with noise"
else
  "${im[@]}" -size 6000x4000 gradient:navy-orange -seed 26 -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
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
"${im[@]}" "$work/in.ppm" -compress Zip -define tiff:predictor=2 "$work/in_zip.tif"
"${im[@]}" "$work/in.ppm" -quality 90 "$work/in.webp"
"${im[@]}" "$work/in.ppm" "BMP3:$work/in.bmp"
icc=/usr/share/color/icc
"${im[@]}" "$work/in.ppm" -profile "$icc/compatibleWithAdobeRGB1998.icc" -quality 90 -sampling-factor 2x2 \
  -define jpeg:optimize-coding=false "$work/in_adobe.jpg"

printf 'picture: 6000x4000, %s; best of %s runs, seconds\n' "$source_name" "$repeats"
printf '%-18s %9s %9s %9s %8s %8s\n' operation pxk libvips ImageMagick vips/pxk IM/pxk
row() {
  local name=$1 ours=$2 vips_t=$3 theirs=$4
  awk -v n="$name" -v o="$ours" -v v="$vips_t" -v m="$theirs" 'BEGIN {
    vr = v == "-" ? "-" : sprintf("%.2f", v / o)
    printf "%-18s %9s %9s %9s %8s %8.2f\n", n, o, v, m, vr, m / o }'
}

for f in in.png in.jpg in.tif in_lzw.tif in_zip.tif in.webp in.bmp; do
  name=${f#in}; name=${name#.}; name=${name#_}
  vips_t=-
  [ "$f" != in.bmp ] && vips_t=$(best vips avg "$work/$f")
  row "decode ${name}" "$(best "$driver" decode "$work/$f")" "$vips_t" "$(best "${im[@]}" "$work/$f" null:)"
done

row "decode jpg srgb" "$(best "$driver" decode "$work/in_adobe.jpg" colour=srgb)" \
  "$(best vips icc_transform "$work/in_adobe.jpg" "$work/v_srgb.v" "$icc/sRGB.icc" --embedded --intent perceptual \
    --black-point-compensation)" \
  "$(best "${im[@]}" "$work/in_adobe.jpg" -intent perceptual -black-point-compensation -profile "$icc/sRGB.icc" null:)"

row "encode png" "$(best "$driver" encode "$work/in.ppm" "$work/o.png" level=6)" \
  "$(best vips copy "$work/in.ppm" "$work/v.png[compression=6,filter=all]")" \
  "$(best "${im[@]}" "$work/in.ppm" -quality 65 "PNG24:$work/m.png")"
row "encode jpg" "$(best "$driver" encode "$work/in.ppm" "$work/o.jpg" quality=90)" \
  "$(best vips copy "$work/in.ppm" "$work/v.jpg[Q=90,subsample-mode=on]")" \
  "$(best "${im[@]}" "$work/in.ppm" -quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false "$work/m.jpg")"
row "encode tif" "$(best "$driver" encode "$work/in.ppm" "$work/o.tif" compression=none)" \
  "$(best vips copy "$work/in.ppm" "$work/v.tif")" \
  "$(best "${im[@]}" "$work/in.ppm" -compress None "$work/m.tif")"
row "encode lzw.tif" "$(best "$driver" encode "$work/in.ppm" "$work/o_lzw.tif" compression=lzw)" \
  "$(best vips copy "$work/in.ppm" "$work/v_lzw.tif[compression=lzw,predictor=horizontal]")" \
  "$(best "${im[@]}" "$work/in.ppm" -compress LZW -define tiff:predictor=2 "$work/m_lzw.tif")"
row "encode zip.tif" "$(best "$driver" encode "$work/in.ppm" "$work/o_zip.tif" compression=deflate)" \
  "$(best vips copy "$work/in.ppm" "$work/v_zip.tif[compression=deflate,predictor=horizontal]")" \
  "$(best "${im[@]}" "$work/in.ppm" -compress Zip -define tiff:predictor=2 "$work/m_zip.tif")"
row "encode webp" "$(best "$driver" encode "$work/in.ppm" "$work/o.webp" quality=90)" \
  "$(best vips copy "$work/in.ppm" "$work/v.webp[Q=90]")" \
  "$(best "${im[@]}" "$work/in.ppm" -quality 90 "$work/m.webp")"
row "encode bmp" "$(best "$driver" encode "$work/in.ppm" "$work/o.bmp")" - \
  "$(best "${im[@]}" "$work/in.ppm" "BMP3:$work/m.bmp")"
if [ -n "${KEEP_OUTPUTS:-}" ]; then
  mkdir -p "$KEEP_OUTPUTS"
  for f in in.png in.jpg in.tif in_lzw.tif in_zip.tif in.webp in.bmp; do
    "$driver" encode "$work/$f" "$KEEP_OUTPUTS/decoded-$f.bmp"
  done
  cp "$work"/o.* "$work"/o_*.tif "$KEEP_OUTPUTS/"
fi
# The outputs are comparable: print their sizes.
sizes() { printf '%s/%s/%s' "$(stat -c %s "$work/o$1")" "$(stat -c %s "$work/v$1")" "$(stat -c %s "$work/m$1")"; }
printf 'sizes (bytes) pxk/libvips/ImageMagick: png %s  jpg %s  lzw.tif %s  zip.tif %s\n' \
  "$(sizes .png)" "$(sizes .jpg)" "$(sizes _lzw.tif)" "$(sizes _zip.tif)"

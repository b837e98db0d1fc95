#!/usr/bin/env bash
# Decode and encode of the newer types, libpxk (bench_codec) against
# ImageMagick and libvips (vips copy) in the same run. Prints each time and
# the ratio of the faster peer to us (above 1 means we are faster than both).
#
#   bench/codec/newer_types.sh [build-dir] [repeats]
#
# Fairness:
#  - All three run as whole processes on the same files in tmpfs
#    (/dev/shm); decoding writes to nowhere (ImageMagick null:, vips a .v
#    file, its raw format), encoding reads the same PPM.
#  - One thread: every command runs under taskset on one CPU, since the
#    codec libraries (x265, aom, dav1d, libjxl) start threads of their own
#    whatever the program asks; MAGICK_THREAD_LIMIT=1, VIPS_CONCURRENCY=1 and
#    PXK_THREADS=1 as well.
#  - Same settings: HEIF and AVIF quality 50 through libheif for all three
#    (the same x265 and aom encoders with their defaults), JPEG XL distance
#    1 (quality 90) at libjxl's default effort; TGA run-length coded; PAM
#    8-bit RGB. ImageMagick 6 has no JPEG XL, vips no TGA or PAM of its own
#    (it would hand them to ImageMagick): those cells read "-".
#  - The files to decode are made once, by the peers' encoders.
# The picture: a camera photograph from SAMPLES_DIR with a little noise
# (synthetic when none is there), 6000x4000 for TGA and PAM, 2000x1500 for
# the slow HEIF, AVIF and JPEG XL encoders.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
repeats=${2:-3}
driver=$build/bin/bench_codec
[ -x "$driver" ] || { echo "no $driver: build the project first (cmake --build $build)" >&2; exit 1; }
convert=/usr/bin/convert-im6.q16
for tool in "$convert" vips taskset heif-enc cjxl; do
  command -v "$tool" >/dev/null || { echo "$tool not installed" >&2; exit 1; }
done
export MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1 PXK_THREADS=1
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
one=(taskset -c "$cpu")
im=("${one[@]}" "$convert" -limit thread 1)
vips=("${one[@]}" vips)
ours=("${one[@]}" "$driver")

work=$(mktemp -d /dev/shm/bench_newer.XXXXXX)
trap 'rm -rf "$work"' EXIT

samples=${SAMPLES_DIR:-$here/../../../shared/samples}
photo=$(ls "$samples"/jpeg/mei_Nikon_D3100.jpg 2>/dev/null || true)
if [ -n "$photo" ]; then
  src=("$photo")
  source_name="$(basename "$photo"), scaled, with noise"
else
  src=(-size 6000x4000 gradient:navy-orange)
  source_name="synthetic gradient with noise"
fi
"$convert" "${src[@]}" -resize '6000x4000!' -attenuate 0.4 +noise Gaussian -depth 8 "$work/big.ppm"
"$convert" "$work/big.ppm" -resize 2000x1500 -depth 8 "$work/small.ppm"

best() {
  local best_t="" t
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best_t" ] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then best_t=$t; fi
  done
  printf '%.3f' "$best_t"
}

# Files to decode.
"$convert" "$work/big.ppm" -compress RLE "$work/in.tga"
"$convert" "$work/big.ppm" "$work/in.pam"
heif-enc -q 50 "$work/small.ppm" -o "$work/in.heic" >/dev/null 2>&1 ||
  "$convert" "$work/small.ppm" -quality 50 "$work/in.heic"
"$convert" "$work/small.ppm" -quality 50 "$work/in.avif"
"$convert" "$work/small.ppm" "$work/small.png"
cjxl "$work/small.png" "$work/in.jxl" -d 1 --quiet 2>/dev/null

printf 'TGA, PAM: 6000x4000; HEIF, AVIF, JPEG XL: 2000x1500; %s; one CPU; best of %s runs, seconds\n' \
  "$source_name" "$repeats"
printf '%-14s %9s %12s %9s %8s\n' operation pxk ImageMagick vips ratio
row() {
  local name=$1 ours_t=$2 im_t=$3 vips_t=$4
  local peer
  peer=$(awk -v a="$im_t" -v b="$vips_t" 'BEGIN {
    if (a == "-") print b; else if (b == "-") print a; else print (a < b ? a : b) }')
  printf '%-14s %9s %12s %9s %8.2f\n' "$name" "$ours_t" "$im_t" "$vips_t" \
    "$(awk -v p="$peer" -v o="$ours_t" 'BEGIN { print p / o }')"
}

row "decode tga" "$(best "${ours[@]}" decode "$work/in.tga")" "$(best "${im[@]}" "$work/in.tga" null:)" -
row "decode pam" "$(best "${ours[@]}" decode "$work/in.pam")" "$(best "${im[@]}" "$work/in.pam" null:)" -
for t in heic avif jxl; do
  im_t=-
  [ $t = jxl ] || im_t=$(best "${im[@]}" "$work/in.$t" null:)
  row "decode $t" "$(best "${ours[@]}" decode "$work/in.$t")" "$im_t" \
    "$(best "${vips[@]}" copy "$work/in.$t" "$work/v.v")"
done

row "encode tga" "$(best "${ours[@]}" encode "$work/big.ppm" "$work/o.tga")" \
  "$(best "${im[@]}" "$work/big.ppm" -compress RLE "$work/m.tga")" -
row "encode pam" "$(best "${ours[@]}" encode "$work/big.ppm" "$work/o.pam")" \
  "$(best "${im[@]}" "$work/big.ppm" "$work/m.pam")" -
# The slow encoders once each: their times are long enough to be stable.
repeats=1
for t in heic avif; do
  row "encode $t" "$(best "${ours[@]}" encode "$work/small.ppm" "$work/o.$t" quality=50)" \
    "$(best "${im[@]}" "$work/small.ppm" -quality 50 "$work/m.$t")" \
    "$(best "${vips[@]}" copy "$work/small.ppm" "$work/v.$t[Q=50]")"
done
row "encode jxl" "$(best "${ours[@]}" encode "$work/small.ppm" "$work/o.jxl" quality=90)" - \
  "$(best "${vips[@]}" copy "$work/small.ppm" "$work/v.jxl[Q=90]")"
printf 'sizes (bytes) pxk / ImageMagick / vips: heic %s/%s/%s  avif %s/%s/%s  jxl %s/-/%s\n' \
  "$(stat -c %s "$work/o.heic")" "$(stat -c %s "$work/m.heic")" "$(stat -c %s "$work/v.heic")" \
  "$(stat -c %s "$work/o.avif")" "$(stat -c %s "$work/m.avif")" "$(stat -c %s "$work/v.avif")" \
  "$(stat -c %s "$work/o.jxl")" "$(stat -c %s "$work/v.jxl")"

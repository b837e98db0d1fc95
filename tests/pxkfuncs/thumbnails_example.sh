#!/usr/bin/env bash
# The thumbnail example over a folder of camera JPEGs: every photo gets a
# thumbnail whose longer side is 200 pixels (or the photo's own, when it is
# smaller), in proportion, and which looks like ImageMagick's Lanczos
# thumbnail of the full-size photo at the same size: a PSNR of at least
# 20 dB. Not more, because the two differ by design: our resampler puts
# target pixel 0 on source pixel 0 (no half-pixel offset) and the example
# reads large photos at 1/2 to 1/8 size first; on the camera samples they
# lie 22 to 38 dB apart. A thumbnail turned left to right, shifted by three
# pixels or with red and blue swapped scores 17 dB or less.
#
#   thumbnails_example.sh EXAMPLE_DIR SAMPLES_DIR
# REGINA_PRELOAD, when set, is preloaded into regina only (sanitizer builds).
set -euo pipefail
example=$1
samples=$2
convert=/usr/bin/convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos" "$work/thumbs"
if [ -d "$samples" ] && ls "$samples"/*.jpg >/dev/null 2>&1; then
  cp "$samples"/*.jpg "$work/photos/"
fi
# Made-up photos as well, so the test has large ones even without samples.
"$convert" -size 3001x2003 gradient:navy-orange -attenuate 0.5 +noise Gaussian -quality 90 "$work/photos/made_wide.jpg"
"$convert" -size 777x1601 plasma:fractal -seed 7 -quality 90 "$work/photos/made_tall.jpg"

(cd "$example" && env ${REGINA_PRELOAD:+LD_PRELOAD=$REGINA_PRELOAD} regina ./thumbnails.rexx "$work/photos" "$work/thumbs" 200) \
  > "$work/log"
failures=0
count=0
for photo in "$work"/photos/*.jpg; do
  name=$(basename "$photo")
  thumb=$work/thumbs/$name
  count=$((count + 1))
  if [ ! -f "$thumb" ]; then
    echo "FAIL $name: no thumbnail"; failures=$((failures + 1)); continue
  fi
  # The photo as a viewer shows it: the example reads with orient=auto.
  read -r pw ph < <("$convert" "$photo" -auto-orient -format '%w %h\n' info:)
  read -r tw th < <(identify-im6.q16 -format '%w %h\n' "$thumb")
  long=$((pw > ph ? pw : ph))
  want_long=$((long < 200 ? long : 200))
  got_long=$((tw > th ? tw : th))
  got_short=$((tw > th ? th : tw))
  short=$((pw > ph ? ph : pw))
  # The shorter side in proportion, within one pixel of rounding.
  exact=$(awk -v s="$short" -v l="$long" -v w="$want_long" 'BEGIN { printf "%d", s * w / l + 0.5 }')
  if [ "$got_long" -ne "$want_long" ] || [ $((got_short - exact)) -gt 1 ] || [ $((exact - got_short)) -gt 1 ] ||
     { [ "$pw" -ge "$ph" ] && [ "$tw" -lt "$th" ]; }; then
    echo "FAIL $name: ${pw}x${ph} gave ${tw}x${th}"; failures=$((failures + 1)); continue
  fi
  "$convert" "$photo" -auto-orient -filter Lanczos -resize "${tw}x${th}!" "$work/ref.png"
  psnr=$(compare-im6.q16 -metric PSNR "$thumb" "$work/ref.png" null: 2>&1 | awk '{print $1}') || true
  if ! awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= 20) }'; then
    echo "FAIL $name: PSNR $psnr dB against ImageMagick"; failures=$((failures + 1))
  fi
done
echo "$count photos, $failures failures"
[ "$count" -ge 2 ] && [ "$failures" -eq 0 ]

#!/usr/bin/env bash
# examples/convert.rexx over a folder of a palette PNG, a JPEG, a TIFF with
# blanks in its name, a PNG with alpha and a text file, into each target
# type, with and without a size. Checked with ImageMagick: every output is
# of the type asked for and fits the size; lossless targets without a size
# hold exactly the source's pixels, the others are close to ImageMagick's
# own resize (PSNR); a picture with alpha becomes a JPEG composed over
# white (bpp=24), as ImageMagick's -flatten makes it; images the type cannot
# hold (true colour in GIF) are named as failed and make the exit status 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
data=$src/examples/data
for tool in convert identify compare; do
  command -v $tool >/dev/null || { echo "skipped: $tool (ImageMagick) is missing" >&2; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/convert-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

in=$work/in
mkdir "$in"
cp "$data/pxkfuncs-rose.png" "$in/rose.png"
cp "$data/shotmeta-camera.jpg" "$in/camera.jpg"
convert "$data/shotmeta-camera.jpg" -resize 90x120! "$in/tall scan.tif"
convert "$data/pxkfuncs-rose.png" -alpha on -channel A -evaluate set 60% +channel PNG32:"$in/glass.png"
echo "not a picture" >"$in/notes.txt"

# type size format exit "names that must fail"
cases=(
  "png  -   PNG  0 -"
  "bmp  -   BMP  0 -"
  "tif  -   TIFF 0 -"
  "gif  -   GIF  1 camera.jpg,tall scan.tif,glass.png"
  "jpg  50  JPEG 0 -"
  "webp 40  WEBP 0 -"
  "png  64  PNG  0 -"
)
for row in "${cases[@]}"; do
  read -r type size format want_exit must_fail <<<"$row"
  [[ $size == - ]] && size=
  out_dir=$work/out-$type-${size:-full}
  echo "--- $type ${size:-(no size)}"
  status=0
  out=$(LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/convert.rexx" "$in" "$out_dir" "$type" $size 2>&1) || status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
  [[ $status == "$want_exit" ]] || fail "$type $size: exit $status, not $want_exit"
  grep -q '^notes.txt: not an image, left out$' <<<"$out" || fail "$type: the text file is not left out"
  for name in rose.png camera.jpg "tall scan.tif" glass.png; do
    base=${name%.*}
    target=$out_dir/$base.$type
    if [[ ,$must_fail, == *",$name,"* ]]; then
      grep -q "^$name: failed, ERROR" <<<"$out" || fail "$type: $name not reported as failed"
      [[ ! -e $target ]] || fail "$type: $name failed but left $target"
      continue
    fi
    [[ -f $target ]] || { fail "$type: no $base.$type"; continue; }
    read -r got_format w h < <(identify -format '%m %w %h\n' "${target}[0]")
    read -r sw sh < <(identify -format '%w %h\n' "$in/${name}[0]")
    [[ ${got_format%3} == "$format" ]] || fail "$type: $base.$type is $got_format" # BMP3 is BMP
    if [[ -z $size ]] || ((sw <= size && sh <= size)); then
      [[ "$w $h" == "$sw $sh" ]] || fail "$type: $base.$type is ${w}x$h, not ${sw}x$sh"
    else
      ((w <= size && h <= size && (w == size || h == size))) || fail "$type: $base.$type is ${w}x$h for $size"
      # the proportions stay (to a pixel)
      (((w * sh - h * sw) ** 2 <= (sw + sh) ** 2)) || fail "$type: ${sw}x$sh became ${w}x$h"
    fi
    case $type-$size in
    png- | bmp- | tif- | gif-)
      ae=$(compare -metric AE "$in/${name}[0]" "${target}[0]" null: 2>&1 || true)
      [[ $ae == 0 ]] || fail "$type: $base.$type differs from its source in $ae pixels"
      ;;
    *)
      flatten=()
      [[ $type == jpg ]] && flatten=(-background white -flatten)
      convert "$in/${name}[0]" "${flatten[@]}" -resize "${w}x$h!" "$work/reference.png"
      psnr=$(compare -metric PSNR -channel RGB "$work/reference.png" "${target}[0]" null: 2>&1 || true)
      python3 -c 'import sys; v = sys.argv[1].split()[0]; sys.exit(0 if v == "inf" or float(v) >= 22 else 1)' "$psnr" ||
        fail "$type $size: $base.$type is far from ImageMagick's resize (PSNR $psnr)"
      ;;
    esac
  done
done

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "convert: all checks passed"

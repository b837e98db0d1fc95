#!/usr/bin/env bash
# One example script (thumbnails, gallery, convert, photos-to-jpeg) on a
# folder as a user has it: a portrait shot whose Exif says "turn by 90
# degrees" (Orientation 6), photos that share a name (rose.png and
# rose.gif; photo1.heic and photo1.avif), a picture with alpha and a
# 16-bit one, and bad files (cut short, empty, a text file named .jpg).
# Into an output folder that is not there yet. Every good file must get
# its own output (none written over another), the portrait must come out
# upright (taller than wide), every bad file must be named in the output
# with the others going on, and the exit status must be the one the
# example documents: thumbnails and photos-to-jpeg count a file they cannot
# read as failed (1); gallery and convert leave files that are not
# readable images out and count only failed conversions (0).
#
#   real_folder_test.sh thumbnails|gallery|convert|photos-to-jpeg
set -euo pipefail
example=$1
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
data=$src/examples/data
im=/usr/bin/convert-im6.q16
for tool in $im exiftool heif-enc; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing" >&2; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/real-folder-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

in=$work/photos
out=$work/out/new # neither folder exists yet
mkdir "$in"
# The portrait: stored 120x80 (landscape), shown 80x120.
"$im" "$data/shotmeta-camera.jpg" -resize 120x80! -quality 92 "$work/portrait.jpg"
exiftool -q -q -overwrite_original -Orientation#=6 "$work/portrait.jpg"
"$im" "$data/shotmeta-camera.jpg" -resize 150x100! -quality 92 "$work/wide.jpg"
head -c 700 "$data/shotmeta-camera.jpg" >"$work/cut.jpg"
echo "shopping list" >"$work/notes.jpg"

case $example in
thumbnails)
  cp "$work/portrait.jpg" "$in/portrait.jpg"
  cp "$work/wide.jpg" "$in/wide.jpg"
  cp "$work/wide.jpg" "$in/wide.jpeg" # one name but the extension
  cp "$work/cut.jpg" "$in/cut.jpg"
  cp "$work/notes.jpg" "$in/notes.jpg"
  : >"$in/empty.jpg"
  run=(./thumbnails.rexx "$in" "$out" 60)
  cd "$src/examples/thumbnails"
  outputs=("portrait.jpg" "wide.jpg" "wide.jpeg")
  portrait=portrait.jpg
  bad=("cut.jpg" "notes.jpg" "empty.jpg")
  want_status=1
  ;;
gallery)
  cp "$work/portrait.jpg" "$in/portrait.jpg"
  cp "$data/pxkfuncs-rose.png" "$in/rose.png"
  "$im" "$data/pxkfuncs-rose.png" "$in/rose.gif"
  cp "$work/cut.jpg" "$in/cut.jpg"
  cp "$work/notes.jpg" "$in/notes.jpg"
  : >"$in/empty.png"
  run=("$src/examples/gallery.rexx" "$in" "$out" 60)
  outputs=("thumbs/portrait.jpg.png" "thumbs/rose.png.png" "thumbs/rose.gif.png")
  portrait=thumbs/portrait.jpg.png
  bad=("cut.jpg" "notes.jpg" "empty.png")
  want_status=0
  ;;
convert)
  cp "$work/portrait.jpg" "$in/portrait.jpg"
  cp "$data/pxkfuncs-rose.png" "$in/rose.png"
  "$im" "$data/pxkfuncs-rose.png" "$in/rose.gif"
  "$im" "$data/pxkfuncs-rose.png" -alpha on -channel A -evaluate set 50% +channel PNG32:"$in/glass.png"
  "$im" "$data/pxkfuncs-rose.png" -depth 16 PNG48:"$in/deep.png"
  cp "$work/cut.jpg" "$in/cut.jpg"
  cp "$work/notes.jpg" "$in/notes.jpg"
  : >"$in/empty.png"
  run=("$src/examples/convert.rexx" "$in" "$out" jpg)
  # Sorted names: rose.gif comes first and keeps rose.jpg.
  outputs=("portrait.jpg" "rose.jpg" "rose.png.jpg" "glass.jpg" "deep.jpg")
  portrait=portrait.jpg
  bad=("cut.jpg" "notes.jpg" "empty.png")
  want_status=0
  ;;
photos-to-jpeg)
  heif-enc -q 90 "$work/portrait.jpg" -o "$in/portrait.heic" >/dev/null # keeps the Exif block
  heif-enc -q 90 "$work/wide.jpg" -o "$in/photo1.heic" >/dev/null
  heif-enc -A -q 90 "$work/wide.jpg" -o "$in/photo1.avif" >/dev/null
  head -c 900 "$in/photo1.heic" >"$in/cut.heic"
  echo "shopping list" >"$in/notes.heic"
  : >"$in/empty.avif"
  run=("$src/examples/photos-to-jpeg.rexx" "$in" "$out")
  outputs=("portrait.jpg" "photo1.heic.jpg" "photo1.avif.jpg")
  portrait=portrait.jpg
  bad=("cut.heic" "notes.heic" "empty.avif")
  want_status=1
  ;;
*)
  echo "unknown example $example" >&2
  exit 2
  ;;
esac

status=0
log=$(env ${REGINA_PRELOAD:+LD_PRELOAD=$REGINA_PRELOAD} regina "${run[@]}" 2>&1) || status=$?
printf '%s\n' "$log" | sed 's/^/    /'
[[ $status == "$want_status" ]] || fail "exit status $status, not $want_status"
[[ -d $out ]] || fail "the output folder was not made"
for name in "${outputs[@]}"; do
  [[ -s $out/$name ]] || fail "no $name"
done
made=$(find "$out" -type f \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.png' \) | wc -l)
[[ $made == "${#outputs[@]}" ]] || fail "$made pictures written, not ${#outputs[@]}"
for name in "${bad[@]}"; do
  grep -qF "$name" <<<"$log" || fail "$name is not named in the output"
done
if [[ -s $out/$portrait ]]; then
  read -r w h < <(identify-im6.q16 -format '%w %h\n' "$out/$portrait")
  ((h > w)) || fail "$portrait is ${w}x$h: not upright"
fi
if ((failures > 0)); then
  echo "$example: $failures check(s) failed"
  exit 1
fi
echo "$example: all checks passed"

#!/usr/bin/env bash
# examples/gallery.rexx on a folder of photos of several types and awkward
# names (blanks, "&", accents, one non-image, one broken JPEG): every image
# gets a thumbnail that fits the size asked for, with the proportions of
# its photo, and Debian's chromium, headless, shows every thumbnail of
# index.html (each <img> complete with the size of its file). The same
# browser check on a copy with one thumbnail removed must report it, so
# the check itself is seen to work.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
data=$src/examples/data
for tool in convert identify; do
  command -v $tool >/dev/null || { echo "skipped: $tool (ImageMagick) is missing" >&2; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/gallery-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

photos=$work/photos
mkdir "$photos"
cp "$data/pxkfuncs-rose.png" "$photos/rose.png"
cp "$data/shotmeta-camera.jpg" "$photos/camera & flash.jpg"
cp "$data/shotmeta-edited.jpg" "$photos/café du port.jpg"
convert "$data/shotmeta-camera.jpg" -resize 480x360 "$photos/wide.tif"
convert "$data/pxkfuncs-rose.png" -resize 200x300! "$photos/tall.gif"
convert "$data/shotmeta-camera.jpg" -resize 300x225 BMP3:"$photos/old.bmp"
echo "shopping list" >"$photos/notes.txt"
head -c 300 "$data/shotmeta-camera.jpg" >"$photos/cut short.jpg"
images=("rose.png" "camera & flash.jpg" "café du port.jpg" "wide.tif" "tall.gif" "old.bmp")
size=120

status=0
out=$(LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/gallery.rexx" "$photos" "$work/out" $size 2>&1) || status=$?
printf '%s\n' "$out" | sed 's/^/    /'
[[ $status == 0 ]] || fail "gallery exit $status"
grep -q "^6 thumbnail(s) in .*index.html, 2 file(s) left out, 0 failed" <<<"$out" || fail "summary line"
grep -q '^\[1/8\] ' <<<"$out" || fail "no progress line"

declare -A expected
for name in "${images[@]}"; do
  thumb=$work/out/thumbs/$name.png
  if [[ ! -f $thumb ]]; then
    fail "no thumbnail for $name"
    continue
  fi
  read -r pw ph < <(identify -format '%w %h\n' "$photos/${name}[0]")
  read -r tw th < <(identify -format '%w %h\n' "$thumb")
  expected[thumbs/$name.png]="${tw}x$th"
  # fits the box, keeps the proportions (to a pixel), never enlarges
  ((tw <= size && th <= size)) || fail "$name: ${tw}x$th does not fit $size"
  ((tw <= pw && th <= ph)) || fail "$name: enlarged"
  ((pw <= size && ph <= size)) || ((tw == size || th == size)) || fail "$name: ${tw}x$th not shrunk to $size"
  (((tw * ph - th * pw) ** 2 <= (pw + ph) ** 2)) || fail "$name: ${pw}x$ph became ${tw}x$th"
done
[[ $(find "$work/out/thumbs" -type f | wc -l) == 6 ]] || fail "thumbnails of non-images"

if ! command -v chromium >/dev/null; then
  echo "skipped: chromium is not installed" >&2
  exit 77
fi

# Adds a script that, once everything has loaded, lists each <img> with its
# natural size and the size it takes on the page; --dump-dom prints the
# page after that.
browser_report() { # page.html -> lines "ok|broken WxH shown WxH src"
  local page=$1 checked=${1%.html}-checked.html profile
  sed 's|</body>|<script>addEventListener("load", () => { const p = document.createElement("pre"); p.id = "imgcheck"; p.textContent = [...document.images].map(i => (i.complete \&\& i.naturalWidth > 0 ? "ok " : "broken ") + i.naturalWidth + "x" + i.naturalHeight + " shown " + i.clientWidth + "x" + i.clientHeight + " " + decodeURIComponent(i.getAttribute("src"))).join("\\n"); document.body.append(p); });</script></body>|' \
    "$page" >"$checked"
  profile=$(mktemp -d "$work/profile.XXXXXX")
  local sandbox=()
  [[ $(id -u) == 0 ]] && sandbox=(--no-sandbox)
  HOME=$profile timeout 120 chromium --headless --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "${sandbox[@]}" --virtual-time-budget=10000 \
    --dump-dom "file://$checked" 2>"$profile.log" |
    python3 -c 'import html, re, sys
m = re.search(r"<pre id=\"imgcheck\">(.*?)</pre>", sys.stdin.read(), re.S)
print(html.unescape(m.group(1)) if m else "no report")'
}

report=$(browser_report "$work/out/index.html")
printf '%s\n' "$report" | sed 's/^/    browser: /'
[[ $(grep -c '^ok ' <<<"$report") == 6 ]] || fail "the browser shows $(grep -c '^ok ' <<<"$report" || true) of 6 thumbnails"
for src_name in "${!expected[@]}"; do
  # loaded at its file's size and laid out at that size on the page
  grep -qxF "ok ${expected[$src_name]} shown ${expected[$src_name]} $src_name" <<<"$report" ||
    fail "browser: $src_name not shown at ${expected[$src_name]}"
done

# The control: the same page with one thumbnail gone.
cp -r "$work/out" "$work/control"
rm "$work/control/thumbs/wide.tif.png"
control=$(browser_report "$work/control/index.html")
grep -q '^broken 0x0 shown .* thumbs/wide.tif.png$' <<<"$control" || fail "the browser check misses a missing thumbnail: $control"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "gallery: 6 thumbnails, all shown by chromium"

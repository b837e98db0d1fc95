#!/usr/bin/env bash
# Seed corpora for the fuzz targets of the newer readers, made at test time
# by other programs (so the seeds carry their layouts, not only ours):
#   make_fuzz_seeds.sh OUT-DIR
# writes OUT-DIR/<type>/ with a few tiny files each. Tiny on purpose: the
# replay runs every seed through every reader path in the normal suite.
set -euo pipefail
out=$1
im=(/usr/bin/convert-im6.q16 -limit thread 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"/{tga,pam,heif,avif,jxl,webp}

"${im[@]}" -size 9x6 gradient:red-blue -depth 8 "PNG24:$work/rgb.png"
"${im[@]}" -size 9x6 gradient:#ff000080-#0000ffff -depth 8 "PNG32:$work/rgba.png"
"${im[@]}" -size 9x6 gradient:red-blue "PNG48:$work/rgb16.png"
"${im[@]}" -size 9x6 gradient:black-white -colorspace Gray -depth 8 "$work/grey.pgm"

# TGA: ImageMagick, Pillow (top-left origin), netpbm.
"${im[@]}" "$work/rgb.png" -type Palette "$out/tga/pal.tga"
"${im[@]}" "$work/rgb.png" -compress RLE "$out/tga/rle24.tga"
"${im[@]}" "$work/rgba.png" "$out/tga/rgba.tga"
"${im[@]}" "$work/grey.pgm" "$out/tga/grey.tga"
/usr/bin/python3 -c "from PIL import Image; Image.open('$work/rgba.png').save('$out/tga/top-rle.tga', rle=True, orientation=1)"
ppmtotga -rgb < "$work/grey.pgm" > "$out/tga/netpbm.tga" 2>/dev/null

# PAM: the four tuple types at 8 and 16 bits, and black and white.
"${im[@]}" "$work/rgb.png" "$out/pam/rgb.pam"
"${im[@]}" "$work/rgba.png" "$out/pam/rgba.pam"
"${im[@]}" "$work/rgb16.png" -depth 16 "$out/pam/rgb16.pam"
"${im[@]}" "$work/grey.pgm" "$out/pam/grey.pam"
"${im[@]}" "$work/rgba.png" -colorspace Gray "$out/pam/greyalpha.pam"
pamthreshold < "$work/grey.pgm" > "$out/pam/bw.pam" 2>/dev/null

# HEIF and AVIF: libheif's encoders, 8 and 10 bits, alpha, several images.
heif-enc -q 50 "$work/rgb.png" -o "$out/heif/rgb.heic" >/dev/null
heif-enc -q 50 "$work/rgba.png" -o "$out/heif/rgba.heic" >/dev/null
heif-enc -b 10 -q 50 "$work/rgb16.png" -o "$out/heif/rgb10.heic" >/dev/null
heif-enc -q 50 "$work/rgb.png" "$work/rgba.png" -o "$out/heif/two.heic" >/dev/null
avifenc -s 10 "$work/rgb.png" "$out/avif/rgb.avif" >/dev/null
avifenc -s 10 "$work/rgba.png" "$out/avif/rgba.avif" >/dev/null
avifenc -s 10 -d 12 "$work/rgb16.png" "$out/avif/rgb12.avif" >/dev/null
heif-enc -A -q 50 "$work/rgb.png" -o "$out/avif/heif-enc.avif" >/dev/null

# JPEG XL: lossy, lossless, grey, alpha, 16 bits, a JPEG inside the container.
cjxl "$work/rgb.png" "$out/jxl/lossy.jxl" -d 2 --quiet
cjxl "$work/rgb.png" "$out/jxl/lossless.jxl" -d 0 --quiet
cjxl "$work/grey.pgm" "$out/jxl/grey.jxl" -d 0 --quiet
cjxl "$work/rgba.png" "$out/jxl/rgba.jxl" -d 1 --quiet
cjxl "$work/rgb16.png" "$out/jxl/rgb16.jxl" -d 0 --quiet
"${im[@]}" "$work/rgb.png" -quality 80 "$work/q.jpg"
cjxl "$work/q.jpg" "$out/jxl/jpeg.jxl" --quiet 2>/dev/null

# Animated WebP: sub-frames with blending, and a GIF with transparency.
"${im[@]}" -size 9x6 xc:white -fill blue -draw 'rectangle 1,1 4,3' "PNG24:$work/f1.png"
img2webp -lossless "$work/rgb.png" "$work/f1.png" "$work/rgb.png" -o "$out/webp/anim.webp" >/dev/null 2>&1
"${im[@]}" -size 9x6 xc:red '(' -size 9x6 xc:none -fill lime -draw 'rectangle 2,2 6,4' ')' "$work/t.gif"
gif2webp -quiet -mixed "$work/t.gif" -o "$out/webp/gif.webp"

for d in "$out"/*/; do
  [ -n "$(ls -A "$d")" ] || { echo "no seeds made in $d" >&2; exit 1; }
done

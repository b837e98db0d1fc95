#!/usr/bin/env bash
# 90-degree rotation and horizontal mirror of a 6000x4000 24 bpp image:
# our workers (bench_transform) against ImageMagick and libvips, one thread
# each, best of N runs. Prints each time and the ratio peer / ours.
#
#   bench/transform/run.sh [build-dir] [repeats]
#
# Fairness: only the operation is compared, not file I/O or decoding.
#  - Ours is timed inside the driver around the worker call, with the
#    image already in memory (the output buffer's allocation included).
#  - ImageMagick reads an .mpc file (its own pixel cache, mapped straight
#    into memory) and writes to null:, so neither end decodes or encodes;
#    the time of the same command without the operation is subtracted.
#  - libvips reads and writes its native .v format on tmpfs (/dev/shm), a
#    raw memory image; the time of `vips copy` between the same files is
#    subtracted, which leaves the operation.
# The subtraction also takes away the peers' cost of reading and writing
# every pixel once, which our times keep (the driver prints a plain memcpy
# of the image for scale): the ratios lean towards the peers.
# All files live in a fresh folder under /dev/shm, removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
repeats=${2:-5}
driver=$build/bin/bench_transform
[ -x "$driver" ] || { echo "no $driver: build the project first (cmake --build $build)" >&2; exit 1; }
convert=/usr/bin/convert-im6.q16
command -v vips >/dev/null || { echo "vips not installed" >&2; exit 1; }
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }

work=$(mktemp -d /dev/shm/bench_transform.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Ours splits large images over the cores unless told otherwise.
export VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 PXK_THREADS=1

width=6000 height=4000
ours=$("$driver" $width $height "$repeats" "$work/in.ppm")
our_rotate=$(awk '$1 == "rotate90" {print $2}' <<<"$ours")
our_mirror=$(awk '$1 == "mirror" {print $2}' <<<"$ours")
our_copy=$(awk '$1 == "copy" {print $2}' <<<"$ours")

vips copy "$work/in.ppm" "$work/in.v"
"$convert" "$work/in.ppm" "$work/in.mpc"

# best_ms command...: the shortest wall time of `repeats` runs, in ms.
best_ms() {
    local best=""
    for _ in $(seq "$repeats"); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        local ms=$(((t1 - t0) / 1000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    awk -v us="$best" 'BEGIN { printf "%.2f", us / 1000 }'
}

im() { "$convert" -limit thread 1 "$work/in.mpc" "$@" null:; }
im_base=$(best_ms im)
im_rotate=$(best_ms im -rotate 90)
im_flop=$(best_ms im -flop)
vips_base=$(best_ms vips copy "$work/in.v" "$work/out.v")
vips_rotate=$(best_ms vips rot "$work/in.v" "$work/out.v" d90)
vips_flip=$(best_ms vips flip "$work/in.v" "$work/out.v" horizontal)

report() { # name ours peer-name peer-total peer-base
    awk -v name="$1" -v ours="$2" -v peer="$3" -v total="$4" -v base="$5" 'BEGIN {
        op = total - base; if (op < 0.01) op = 0.01
        printf "%-9s ours %8.2f ms   %-12s %8.2f ms (%.2f - %.2f)   ratio %.2f\n",
               name, ours, peer, op, total, base, op / ours }'
}
echo "${width}x${height} 24 bpp, best of $repeats, one thread; ratio = peer / ours (above 1: ours faster)"
echo "(a plain memcpy of the image takes $our_copy ms here)"
report rotate90 "$our_rotate" ImageMagick "$im_rotate" "$im_base"
report rotate90 "$our_rotate" libvips "$vips_rotate" "$vips_base"
report mirror "$our_mirror" ImageMagick "$im_flop" "$im_base"
report mirror "$our_mirror" libvips "$vips_flip" "$vips_base"

# The small depths: ours against a memcpy into a fresh buffer (the floor),
# and the 8 bpp turn against Pillow's transpose of an "L" image in memory,
# timed inside Python (where installed).
our8=$(awk '/^rotate90_8/ {print $2}' <<<"$ours")
echo "rotate90 at 8 bpp $our8 ms, 4 bpp $(awk '/^rotate90_4/ {print $2}' <<<"$ours") ms," \
  "1 bpp $(awk '/^rotate90_1/ {print $2}' <<<"$ours") ms; a fresh memcpy of the 8 bpp image" \
  "$(awk '/^copy_8/ {print $2}' <<<"$ours") ms"
python=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import PIL' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -n "$python" ]; then
  pil=$("$python" - "$width" "$height" "$repeats" <<'PY'
import sys, time, os
from PIL import Image
w, h, n = (int(a) for a in sys.argv[1:4])
im = Image.frombytes("L", (w, h), os.urandom(w * h))
best = min((lambda t0: (im.transpose(Image.Transpose.ROTATE_90), time.perf_counter() - t0)[1])(time.perf_counter())
           for _ in range(n))
print("%.2f" % (best * 1000))
PY
)
  awk -v ours="$our8" -v pil="$pil" 'BEGIN {
    printf "rotate90 8 bpp: ours %.2f ms   Pillow %.2f ms   ratio %.2f\n", ours, pil, pil / ours }'
else
  echo "(Pillow not installed: no 8 bpp comparison)"
fi

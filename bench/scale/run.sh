#!/usr/bin/env bash
# The filtered resampler against ImageMagick and libvips, one thread each,
# best of N runs; prints each time and the ratio peer / ours (above 1: ours
# is faster).
#
#   bench/scale/run.sh [build-dir] [repeats]
#
# Cases: a 6000x4000 24 bpp image shrunk to 1500x1000 and a 1500x1000 one
# enlarged to 6000x4000, with lanczos, mitchell and bilinear; then the
# shrink as a whole REXX script (read PNG, scale, write PNG) against one
# convert-im6.q16 command doing the same.
#
# Fairness of the in-memory cases: only the resize is compared.
#  - Ours: bench_scale times resample_colour on an image in memory, the
#    output buffer's allocation included.
#  - ImageMagick reads an .mpc file (its pixel cache, mapped into memory)
#    and writes to null:; the same command without -resize is subtracted.
#    -filter Lanczos / Mitchell / Triangle with -resize WxH! (no aspect
#    ratio kept), -limit thread 1.
#  - libvips reads and writes its raw .v format on /dev/shm with
#    VIPS_CONCURRENCY=1. Subtracted: for a shrink `vips extract_area` of
#    an output-sized corner (start-up, writing the output; vips still pays
#    for touching its mapped input, as ours does for its input in memory);
#    for an enlargement `vips copy` of an output-sized image, which reads
#    and writes more than the resize does (in vips's favour). --gap 0 turns off its box pre-shrink, so it runs the
#    kernel asked for; for enlarging libvips uses bicubic whatever the
#    kernel (its own documentation), so its enlarge rows are its bicubic.
# The REXX case writes PNG at zlib level 6 on both sides with adaptive
# filtering (libpng's default; png:compression-filter=5 for ImageMagick).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
repeats=${2:-5}
driver=$build/bin/bench_scale
[ -x "$driver" ] || { echo "no $driver: build the project first (cmake --build $build)" >&2; exit 1; }
[ -f "$build/lib/libpxkfuncs.so" ] || { echo "no $build/lib/libpxkfuncs.so" >&2; exit 1; }
convert=/usr/bin/convert-im6.q16
command -v vips >/dev/null || { echo "vips not installed" >&2; exit 1; }
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }
command -v regina >/dev/null || { echo "regina not installed" >&2; exit 1; }

work=$(mktemp -d /dev/shm/bench_scale.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Ours splits large images over the cores unless told otherwise.
export VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 PXK_THREADS=1

# best_ms command...: the shortest wall time of `repeats` runs, in ms.
best_ms() {
    local best=""
    for _ in $(seq "$repeats"); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        t1=$(date +%s%N)
        local ms=$(((t1 - t0) / 1000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    awk -v us="$best" 'BEGIN { printf "%.2f", us / 1000 }'
}

report() { # case ours peer-name peer-total peer-base
    awk -v name="$1" -v ours="$2" -v peer="$3" -v total="$4" -v base="$5" 'BEGIN {
        op = total - base; if (op < 0.01) op = 0.01
        printf "%-17s ours %8.1f ms   %-12s %8.1f ms (%.1f - %.1f)   ratio %.2f\n",
               name, ours, peer, op, total, base, op / ours }'
}

im_filter() { case $1 in lanczos) echo Lanczos ;; mitchell) echo Mitchell ;; bilinear) echo Triangle ;; esac; }
vips_kernel() { case $1 in lanczos) echo lanczos3 ;; mitchell) echo mitchell ;; bilinear) echo linear ;; esac; }
filters="lanczos mitchell bilinear"

echo "24 bpp, best of $repeats, one thread; ratio = peer / ours (above 1: ours faster)"
for direction in shrink enlarge; do
    if [ $direction = shrink ]; then
        sw=6000 sh=4000 tw=1500 th=1000 factor=0.25
    else
        sw=1500 sh=1000 tw=6000 th=4000 factor=4
    fi
    ours=$("$driver" $sw $sh $tw $th "$repeats" "$work/in.ppm" $filters)
    "$convert" "$work/in.ppm" "$work/in.mpc"
    vips copy "$work/in.ppm" "$work/in.v"
    im_base=$(best_ms "$convert" -limit thread 1 "$work/in.mpc" null:)
    if [ $direction = shrink ]; then
        vips_base=$(best_ms vips extract_area "$work/in.v" "$work/copy.v" 0 0 $tw $th)
    else
        vips resize "$work/in.v" "$work/big.v" $factor --kernel nearest --gap 0
        vips_base=$(best_ms vips copy "$work/big.v" "$work/copy.v")
    fi
    for f in $filters; do
        our=$(awk -v f=$f '$1 == f {print $2}' <<<"$ours")
        im=$(best_ms "$convert" -limit thread 1 "$work/in.mpc" -filter "$(im_filter $f)" -resize "${tw}x${th}!" null:)
        vp=$(best_ms vips resize "$work/in.v" "$work/out.v" $factor --kernel "$(vips_kernel $f)" --gap 0)
        report "$direction $f" "$our" ImageMagick "$im" "$im_base"
        report "$direction $f" "$our" libvips "$vp" "$vips_base"
    done
    rm -f "$work"/in.* "$work"/big.v "$work"/out.v "$work"/copy.v
done

# The whole thumbnail run from a PNG file, as a user would script it.
"$driver" 6000 4000 1500 1000 1 "$work/photo.ppm" lanczos >/dev/null
"$convert" "$work/photo.ppm" -define png:compression-level=6 -define png:compression-filter=5 "$work/photo.png"
rexx_run() {
    (cd "$here" && LD_LIBRARY_PATH="$build/lib" regina ./shrink.rexx "$work/photo.png" "$work/ours.png" 1500 1000 \
        lanczos 6)
}
im_run() {
    "$convert" -limit thread 1 "$work/photo.png" -filter Lanczos -resize '1500x1000!' \
        -define png:compression-level=6 -define png:compression-filter=5 "$work/theirs.png"
}
rexx=$(best_ms rexx_run)
im=$(best_ms im_run)
awk -v ours="$rexx" -v im="$im" 'BEGIN {
    printf "REXX script: read PNG 6000x4000, lanczos to 1500x1000, write PNG: ours %.1f ms, convert-im6.q16 %.1f ms, ratio %.2f\n",
           ours, im, im / ours }'

#!/usr/bin/env bash
# Whole jobs, file to file, as a user runs them: our REXX script (regina +
# pxkfuncs) against `vips resize` / `vips rot` / `vips flip`, vipsthumbnail,
# ImageMagick (convert-im6.q16) and, where installed, Pillow, all in this
# run on the same files in tmpfs. Each job is timed with one thread
# (PXK_THREADS=1, VIPS_CONCURRENCY=1, MAGICK_THREAD_LIMIT=1, Pillow has one)
# and with all cores (none of those set); best of N runs, whole processes,
# start-up included. Ratio = peer time / our time (above 1: we are faster);
# "best" is the ratio against the fastest peer of the row.
#
# Each row also has its floor: floor.rexx, the same job with every pxk call
# replaced by the variable copies it implies (libjobfloor), so that only
# Regina's fetches and sets of the same sizes remain, start-up included.
# No implementation of these functions can be faster inside Regina; its
# ratio is floor / ours (1.00: we are at the floor). The rows of PNM files
# also have "floor+io": the floor that also reads the file's pixels once
# and writes them once as a new file renamed over the target (what
# PXK_FileWrite does), the least a job on uncompressed files must do; its
# ratio is floor+io / ours as well.
#
#   bench/jobs/run.sh [build-dir] [repeats]
#
# Jobs on a 6000x4000 photograph (a camera sample scaled up, with noise,
# or a synthetic picture when no sample is there):
#  - png lanczos: PNG (zlib level 6, adaptive filters) -> Lanczos to
#    1500x1000 -> PNG level 6. vips resize uses its default box pre-shrink,
#    vipsthumbnail its own pipeline; both are what their users run.
#  - jpg lanczos: JPEG q90 -> 1500x1000 -> JPEG q90. Ours twice: decoding
#    in full, and with shrink=2 (the JPEG decoded at 3000x2000 by libjpeg,
#    then Lanczos), which is what vipsthumbnail does for a quarter-size
#    thumbnail (it leaves a factor of two to its resampler).
#  - rotate 90 and mirror of a PPM (24 bpp) and a PGM (8 bpp), PNM out.
# The noise has a fixed seed, so that every run works on the same files.
# KEEP_OUTPUTS=folder copies our output of every row there (for comparing
# the outputs of two builds byte by byte).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
repeats=${2:-3}
for lib in libpxkfuncs.so libjobfloor.so; do
  [ -f "$build/lib/$lib" ] || { echo "no $build/lib/$lib: build the project first" >&2; exit 1; }
done
convert=/usr/bin/convert-im6.q16
for tool in vips vipsthumbnail regina; do
  command -v $tool >/dev/null || { echo "$tool not installed" >&2; exit 1; }
done
[ -x "$convert" ] || { echo "$convert not installed" >&2; exit 1; }
# Pillow in the first Python that has it (a user's own Python may not).
pillow=0 python=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import PIL' 2>/dev/null; then
    pillow=1 python=$candidate
    break
  fi
done

work=$(mktemp -d /dev/shm/bench_jobs.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset PXK_THREADS VIPS_CONCURRENCY MAGICK_THREAD_LIMIT OMP_NUM_THREADS

samples=${SAMPLES_DIR:-$here/../../../shared/samples}
photo=$(ls "$samples"/jpeg/mei_Nikon_D3100.jpg 2>/dev/null || true)
if [ -n "$photo" ]; then
  "$convert" "$photo" -resize '6000x4000!' -seed 26 -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
  source_name="$(basename "$photo"), scaled, with noise"
else
  "$convert" -size 6000x4000 gradient:navy-orange -seed 26 -attenuate 0.4 +noise Gaussian -depth 8 "$work/in.ppm"
  source_name="synthetic gradient with noise"
fi
"$convert" "$work/in.ppm" -colorspace Gray "$work/in.pgm"
"$convert" "$work/in.ppm" -define png:compression-level=6 -define png:compression-filter=5 "$work/in.png"
"$convert" "$work/in.ppm" -quality 90 -sampling-factor 2x2 "$work/in.jpg"

# best_s command...: the shortest wall time of `repeats` runs, in seconds.
best_s() {
  local best=""
  for _ in $(seq "$repeats"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo failed; return 0; }
    t1=$(date +%s%N)
    local us=$(((t1 - t0) / 1000))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.3f", us / 1e6 }'
}

ours() { (cd "$here" && LD_LIBRARY_PATH="$build/lib" regina ./job.rexx "$@"); }
# keep row-name file: our output of a row, kept when KEEP_OUTPUTS is set.
keep() {
  [ -n "${KEEP_OUTPUTS:-}" ] || return 0
  mkdir -p "$KEEP_OUTPUTS"
  cp "$2" "$KEEP_OUTPUTS/$mode-${1// /_}.${2##*.}"
}
floor() { (cd "$here" && LD_LIBRARY_PATH="$build/lib" regina ./floor.rexx "$@"); }
im() { "$convert" "$@"; }
pil() { "$python" -c "$1" "${@:2}"; }

# One thread or all cores, for every program of the row.
mode=all
run() {
  if [ $mode = one ]; then
    PXK_THREADS=1 VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 "$@"
  else
    "$@"
  fi
}

# row name our-seconds floor-seconds peer-name peer-seconds ...
# (with $floor_io, when set, as the floor+io seconds)
floor_io=
row() {
  local name=$1 our=$2 flr=$3
  shift 3
  local line best=""
  if [ "$our" = failed ]; then
    printf '%-22s ours failed (an option this build does not have?)\n' "$name"
    return
  fi
  line=$(printf '%-22s ours %7.3f s' "$name" "$our")
  if [ "$flr" = failed ]; then
    line+="  floor failed"
  else
    line+=$(awk -v t="$flr" -v o="$our" 'BEGIN { printf "  floor %.3f s (%.2f)", t, t / o }')
  fi
  if [ "$floor_io" = failed ]; then
    line+="  floor+io failed"
  elif [ -n "$floor_io" ]; then
    line+=$(awk -v t="$floor_io" -v o="$our" 'BEGIN { printf "  floor+io %.3f s (%.2f)", t, t / o }')
  fi
  while (($#)); do
    if [ "$2" = failed ]; then
      line+="  $1 failed"
      shift 2
      continue
    fi
    line+=$(awk -v n="$1" -v t="$2" -v o="$our" 'BEGIN { printf "  %s %.3f s (%.2f)", n, t, t / o }')
    if [ -z "$best" ] || awk -v t="$2" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$2; fi
    shift 2
  done
  line+=$(awk -v b="$best" -v o="$our" 'BEGIN { printf "  best %.2f", b / o }')
  echo "$line"
}

pil_rotate='import sys; from PIL import Image; Image.open(sys.argv[1]).transpose(Image.Transpose.ROTATE_90).save(sys.argv[2])'
pil_mirror='import sys; from PIL import Image; Image.open(sys.argv[1]).transpose(Image.Transpose.FLIP_LEFT_RIGHT).save(sys.argv[2])'

printf 'picture: 6000x4000, %s; best of %s runs, seconds; (ratio peer/ours)\n' "$source_name" "$repeats"
for mode in one all; do
  [ $mode = one ] && echo "== one thread" || echo "== all cores ($(nproc))"
  w=$work
  row "png lanczos" "$(best_s run ours $w/in.png $w/o.png - level=6 scale lanczos 1500 1000)" \
    "$(best_s run floor 6000 4000 24 scale lanczos 1500 1000)" \
    "vips-resize" "$(best_s run vips resize $w/in.png "$w/v.png[compression=6]" 0.25 --kernel lanczos3)" \
    "vipsthumbnail" "$(best_s run vipsthumbnail $w/in.png -s 1500x1000 -o "$w/t.png[compression=6]")" \
    "IM" "$(best_s run im $w/in.png -filter Lanczos -resize '1500x1000!' -define png:compression-level=6 $w/m.png)"
  keep "png lanczos" $w/o.png
  jpg_peers=("vips-resize" "$(best_s run vips resize $w/in.jpg "$w/v.jpg[Q=90,subsample-mode=on]" 0.25 --kernel lanczos3)"
    "vipsthumbnail" "$(best_s run vipsthumbnail $w/in.jpg -s 1500x1000 -o "$w/t.jpg[Q=90,subsample-mode=on]")"
    "IM" "$(best_s run im $w/in.jpg -filter Lanczos -resize '1500x1000!' -quality 90 $w/m.jpg)")
  jpg_floor=$(best_s run floor 6000 4000 24 scale lanczos 1500 1000)
  row "jpg lanczos" "$(best_s run ours $w/in.jpg $w/o.jpg - quality=90 scale lanczos 1500 1000)" \
    "$jpg_floor" "${jpg_peers[@]}"
  keep "jpg lanczos" $w/o.jpg
  row "jpg lanczos shrink=2" "$(best_s run ours $w/in.jpg $w/o2.jpg shrink=2 quality=90 scale lanczos 1500 1000)" \
    "$(best_s run floor 3000 2000 24 scale lanczos 1500 1000)" "${jpg_peers[@]}"
  keep "jpg lanczos shrink=2" $w/o2.jpg
  for f in ppm pgm; do
    bpp=24
    [ $f = pgm ] && bpp=8
    peers=("vips" "$(best_s run vips rot $w/in.$f $w/v.$f d90)"
      "IM" "$(best_s run im $w/in.$f -rotate 90 $w/m.$f)")
    ((pillow)) && peers+=("Pillow" "$(best_s run pil "$pil_rotate" $w/in.$f $w/p.$f)")
    floor_io=$(best_s run floor in=$w/in.$f out=$w/f.$f 6000 4000 $bpp rotate 90)
    row "rotate 90 $f" "$(best_s run ours $w/in.$f $w/o.$f - - rotate 90)" \
      "$(best_s run floor 6000 4000 $bpp rotate 90)" "${peers[@]}"
    keep "rotate 90 $f" $w/o.$f
    peers=("vips" "$(best_s run vips flip $w/in.$f $w/v.$f horizontal)"
      "IM" "$(best_s run im $w/in.$f -flop $w/m.$f)")
    ((pillow)) && peers+=("Pillow" "$(best_s run pil "$pil_mirror" $w/in.$f $w/p.$f)")
    floor_io=$(best_s run floor in=$w/in.$f out=$w/f.$f 6000 4000 $bpp reflect horizontal)
    row "mirror $f" "$(best_s run ours $w/in.$f $w/o.$f - - reflect horizontal)" \
      "$(best_s run floor 6000 4000 $bpp reflect horizontal)" "${peers[@]}"
    keep "mirror $f" $w/o.$f
    floor_io=
  done
done
((pillow)) || echo "(Pillow not installed: its columns are left out)"

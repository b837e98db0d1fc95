#!/usr/bin/env bash
# shotmeta against the tools people use for the same job, on a destination
# JPEG of at least 5 MB, median of N runs each, with the ratio of each tool's
# time to shotmeta's (above 1: shotmeta is faster).
#
#   bench/shotmeta/run.sh [build-dir] [runs]
#
# Jobs:
#  - JPEG to JPEG: the EXIF of a camera JPEG into the big destination.
#    shotmeta; exiftool -TagsFromFile (EXIF and MakerNotes); exiv2 (extract
#    the EXIF to a sidecar, insert it: the two commands its manual gives for
#    this); jhead -te.
#  - NEF to JPEG: the same from the Nikon D70 NEF of the samples (jhead
#    cannot read a NEF).
#  - TIFF with MakerNote data past its count: a ViewNX TIFF of a D90.
#  - Other makers (shotmeta --anymake): a Canon CR2 of the samples, the
#    Canon CR3 of the camera fixtures, and a HEIC that heif-enc makes from a
#    camera JPEG. exiv2 0.27 here reads neither CR3 nor HEIC (its BMFF
#    support is not built in), so those rows compare with exiftool alone and
#    say so.
#  - cp of the destination: the floor. shotmeta writes the destination twice
#    (the temporary file, then the copy over the destination), so about 2x
#    cp is the least it can take.
# Every run starts from a fresh copy of the destination (not timed). Times
# are wall-clock per command, process start included for every tool alike;
# the tools take turns run by run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-9}
shotmeta=$build/bin/shotmeta
[ -x "$shotmeta" ] || { echo "no $shotmeta: build the project first" >&2; exit 1; }
samples=${SAMPLES_DIR:-$here/../../../shared/samples}
convert=/usr/bin/convert-im6.q16
for tool in "$convert" exiftool exiv2 jhead; do
    command -v "$tool" >/dev/null || { echo "$tool not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1

# The destination: 3600x2400 noise at quality 92 compresses badly on purpose,
# which gives a file of several MB like a camera's.
"$convert" -limit thread 1 -size 3600x2400 xc:gray +noise Random -quality 92 "$work/big.jpg"
size=$(stat -c %s "$work/big.jpg")
[ "$size" -ge $((5 * 1024 * 1024)) ] || { echo "destination only $size bytes" >&2; exit 1; }

jpeg_source=$samples/jpeg/exiftool_NikonD70.jpg
[ -f "$jpeg_source" ] || jpeg_source=$here/../../examples/data/shotmeta-camera.jpg
nef_source=$samples/nef/exiftool_Nikon_D70.nef

# exiv2 names sidecars after the image, so the source is copied under the
# destination's base name in a folder of its own, once per job and outside
# the timed runs (a cp in each run would charge exiv2 for a process start
# that is not part of its job).
mkdir "$work/side" "$work/src"
prepare_exiv2() { # source
    rm -f "$work/src"/out.*
    cp "$1" "$work/src/out.${1##*.}"
}
run_exiv2() { # source
    exiv2 -q -f -ea -l "$work/side" "$work/src/out.${1##*.}" &&
        exiv2 -q -ie -l "$work/side" "$work/out.jpg"
}
shotmeta_options=()
run_shotmeta() { "$shotmeta" "${shotmeta_options[@]}" "$1" "$work/out.jpg"; }
run_exiftool() { exiftool -q -m -overwrite_original -TagsFromFile "$1" -EXIF:all -MakerNotes:all "$work/out.jpg"; }
run_jhead() { jhead -q -te "$1" "$work/out.jpg"; }
run_cp() { cp "$work/big.jpg" "$work/out.jpg"; }

# time_us job source: wall time of one run of the job on a fresh copy of the
# destination, in microseconds.
time_us() {
    local job=$1 source=$2 t0 t1
    cp "$work/big.jpg" "$work/out.jpg"
    sync -f "$work/out.jpg" 2>/dev/null || true
    # The shell's own clock: a $(date) would put the start and end of a
    # process of its own inside the timed span of every tool.
    t0=${EPOCHREALTIME/[.,]/}
    "$job" "$source" >/dev/null 2>&1 || { echo "$job failed on $source" >&2; return 1; }
    t1=${EPOCHREALTIME/[.,]/}
    echo $((t1 - t0))
}

median_ms() { # microsecond times... -> median in ms
    printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {printf "%.2f", a[int((NR + 1) / 2)] / 1000}'
}

# report title source jobs...: the runs take turns (shotmeta, each peer, cp,
# then again), so a change in the machine's load hits every tool alike.
report() {
    local title=$1 source=$2
    shift 2
    local jobs=(shotmeta "$@" cp) i job
    declare -A times=()
    prepare_exiv2 "$source"
    for ((i = 0; i < runs; i++)); do
        for job in "${jobs[@]}"; do
            times[$job]+="$(time_us "run_$job" "$source") "
        done
    done
    local ours
    # shellcheck disable=SC2086 # the lists are space-separated numbers
    ours=$(median_ms ${times[shotmeta]})
    echo "== $title ($(basename "$source") into a $((size / 1024)) KB JPEG, median of $runs runs)"
    printf '  %-10s %9s ms\n' shotmeta "$ours"
    for job in "$@"; do
        local t
        # shellcheck disable=SC2086
        t=$(median_ms ${times[$job]})
        awk -v n="$job" -v t="$t" -v o="$ours" \
            'BEGIN {printf "  %-10s %9s ms   %7.2f x shotmeta\n", n, t, t / o}'
    done
    local floor
    # shellcheck disable=SC2086
    floor=$(median_ms ${times[cp]})
    awk -v t="$floor" -v o="$ours" \
        'BEGIN {printf "  %-10s %9s ms   shotmeta takes %.2f x cp\n", "cp", t, o / t}'
}

report "JPEG to JPEG" "$jpeg_source" exiftool exiv2 jhead
if [ -f "$nef_source" ]; then
    if run_shotmeta "$nef_source" >/dev/null 2>&1; then
        report "NEF to JPEG" "$nef_source" exiftool exiv2
    else
        echo "== NEF to JPEG: skipped (this build of shotmeta does not read NEF files)"
    fi
else
    echo "== NEF to JPEG: skipped (no $nef_source)"
fi
# A raw converter's TIFF whose MakerNote names its PreviewIFD and a 33 KB
# preview image beyond its byte count: walking the MakerNote and carrying
# those data are part of the time.
extent_source=$samples/tiff/taglib_D90_viewnx_8bit.tiff
if [ -f "$extent_source" ]; then
    report "TIFF with MakerNote data past its count to JPEG" "$extent_source" exiftool exiv2
fi

# Other makers' raw files and a HEIC, with --anymake.
shotmeta_options=(--anymake)
fixtures=${FIXTURES_DIR:-$here/../../../shared/fixtures}
cr2_source=$samples/tiff/exiftool_Canon_CanonRaw.cr2
cr3_source=$fixtures/cameras/CanonRaw.cr3
if [ -f "$cr2_source" ]; then
    report "CR2 to JPEG (--anymake)" "$cr2_source" exiftool exiv2
else
    echo "== CR2 to JPEG: skipped (no $cr2_source)"
fi
if [ -f "$cr3_source" ]; then
    report "CR3 to JPEG (--anymake; exiv2 cannot read CR3 here)" "$cr3_source" exiftool
else
    echo "== CR3 to JPEG: skipped (no $cr3_source)"
fi
if command -v heif-enc >/dev/null && [ -f "$fixtures/cameras/Canon.jpg" ]; then
    "$convert" -limit thread 1 -size 640x480 gradient:red-blue -quality 90 "$work/carrier.jpg"
    exiftool -q -q -overwrite_original -TagsFromFile "$fixtures/cameras/Canon.jpg" -EXIF:all "$work/carrier.jpg"
    heif-enc -q 60 "$work/carrier.jpg" -o "$work/photo.heic" >/dev/null
    report "HEIC to JPEG (--anymake; exiv2 cannot read HEIC here)" "$work/photo.heic" exiftool
else
    echo "== HEIC to JPEG: skipped (heif-enc or the camera fixtures missing)"
fi

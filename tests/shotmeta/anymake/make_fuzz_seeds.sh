#!/usr/bin/env bash
# Seeds for the container fuzz target, made in a folder of the build at
# test time: the raw files of the camera fixtures and samples and small
# containers that
# cwebp, heif-enc, cjxl and exiftool make around a camera's EXIF. Nothing is
# kept in the source tree.
#   make_fuzz_seeds.sh SEED_DIR
set -euo pipefail
seeds=$1
cameras=${FIXTURES_DIR:?}/cameras
mkdir -p "$seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for raw in CanonRaw.cr3 FujiFilm.raf Minolta.mrw Panasonic.rw2 PhaseOne.iiq; do
    cp "$cameras/$raw" "$seeds/"
done
# A CR2, and a DNG whose MakerNote is in its DNGPrivateData.
for raw in exiftool_Canon_CanonRaw.cr2 exiftool_Canon_DNG.dng; do
    cp "${SAMPLES_DIR:?}/tiff/$raw" "$seeds/"
done
cp "$cameras/Canon.jpg" "$work/camera.jpg"
/usr/bin/convert-im6.q16 -limit thread 1 -size 16x16 xc:gray "$work/p.png"
cwebp -quiet "$work/p.png" -o "$work/p.webp"
heif-enc -q 40 "$work/p.png" -o "$work/p.heic" >/dev/null
cjxl --quiet "$work/p.png" "$work/p.jxl"
for f in p.png p.webp p.heic p.jxl; do
    exiftool -q -q -m -overwrite_original -tagsfromfile "$work/camera.jpg" -exif:all "$work/$f"
    cp "$work/$f" "$seeds/seed.${f#p.}"
done

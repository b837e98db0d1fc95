#!/usr/bin/env bash
# shotmeta demo: a raw converter wrote shotmeta-edited.jpg without the
# camera's metadata; copy the EXIF of the camera's own JPEG into it.
# Works on copies in a temporary folder; the bundled files stay as they are.
set -euo pipefail
data="$(cd "$(dirname "$0")/../data" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$data/shotmeta-camera.jpg" "$data/shotmeta-edited.jpg" "$work/"
cd "$work"

show() {
    if command -v exiftool >/dev/null; then
        exiftool -s -G1 -a -EXIF:all -JFIF:all -XMP:all "$1"
    else
        echo "(exiftool is not installed: showing the first bytes of $1)"
        od -A d -t x1 -N 32 "$1"
    fi
}

echo "--- before: shotmeta-edited.jpg"
show shotmeta-edited.jpg
echo "--- shotmeta shotmeta-camera.jpg shotmeta-edited.jpg"
shotmeta shotmeta-camera.jpg shotmeta-edited.jpg
echo "--- after: shotmeta-edited.jpg (its JFIF, EXIF and XMP replaced by the camera's EXIF)"
show shotmeta-edited.jpg

# The NEF mode, on the real Nikon D70 raw file of the shared samples when
# they are there.
nef="${SAMPLES_DIR:-$data/../../../shared/samples}/nef/exiftool_Nikon_D70.nef"
if [[ -f $nef ]]; then
    cp "$data/shotmeta-edited.jpg" from-nef.jpg
    echo "--- shotmeta $(basename "$nef") from-nef.jpg"
    if shotmeta "$nef" from-nef.jpg; then
        show from-nef.jpg | head -n 25
    else
        echo "(this build of shotmeta did not copy from the NEF file)"
    fi
fi

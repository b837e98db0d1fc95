#!/usr/bin/env bash
# pxkfuncs demo: a REXX program lists the image file types, reads the
# bundled PNG into its variables, shows its header and palette, and writes
# it as BMP, then reads that BMP and writes it as TIFF; ImageMagick's
# identify then describes the files written.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
data="$here/../data"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$here/.."

echo "--- regina ./pxk-info.rexx"
regina ./pxk-info.rexx
echo "--- regina ./pxk-info.rexx pxkfuncs-rose.png rose.bmp"
regina ./pxk-info.rexx "$data/pxkfuncs-rose.png" "$work/rose.bmp"
echo "--- regina ./pxk-info.rexx rose.bmp rose.tif"
regina ./pxk-info.rexx "$work/rose.bmp" "$work/rose.tif"
if [ -x /usr/bin/identify-im6.q16 ]; then
  echo "--- identify (ImageMagick) of the files written"
  /usr/bin/identify-im6.q16 "$work/rose.bmp" "$work/rose.tif"
fi

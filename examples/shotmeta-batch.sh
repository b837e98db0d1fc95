#!/usr/bin/env bash
# shotmeta-batch.sh: puts the camera's EXIF back into every exported JPEG.
#
#   shotmeta-batch.sh [--nomakernote] [--noisofix] [--anymake] RAWDIR JPEGDIR
#
# For each JPEG in JPEGDIR (*.jpg, *.jpeg, any case) it looks in RAWDIR for
# the raw file of the same base name (DSC_0042.jpg <- DSC_0042.NEF; .nef,
# .NRW and .tif too) and runs `shotmeta RAW JPEG`. A JPEG with no raw file
# is named and left alone. With --anymake (passed on to shotmeta) the raw
# files of every maker count too (CR2, CR3, DNG, ARW, ORF, RW2, RAF, PEF...),
# and HEIC, AVIF, PNG, WebP and JPEG XL photos. One line per JPEG, then a summary line; exit
# status 0 when every pair was copied, 1 when any failed (shotmeta's own
# message says why), 2 on a usage error. shotmeta is taken from PATH, or
# from $SHOTMETA.
set -uo pipefail
options=()
any_make=0
while [[ ${1:-} == --* ]]; do
  case $1 in
  --nomakernote | --noisofix) options+=("$1") ;;
  --anymake) options+=("$1") any_make=1 ;;
  *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if (($# != 2)) || [[ ! -d $1 || ! -d $2 ]]; then
  echo "usage: shotmeta-batch.sh [--nomakernote] [--noisofix] [--anymake] RAWDIR JPEGDIR" >&2
  exit 2
fi
rawdir=$1 jpegdir=$2
shotmeta=${SHOTMETA:-shotmeta}
command -v "$shotmeta" >/dev/null || { echo "shotmeta is not on PATH" >&2; exit 2; }

extensions=(NEF nef NRW nrw TIF tif TIFF tiff)
if ((any_make)); then
  for ext in CR2 CR3 CRW DNG ARW SR2 SRF PEF ORF RW2 RAF MRW SRW 3FR ERF IIQ MEF MOS DCR KDC \
    HEIC HEIF AVIF PNG WEBP JXL; do
    extensions+=("$ext" "${ext,,}")
  done
fi

raw_of() { # base name -> the raw file's path, or nothing
  local ext
  for ext in "${extensions[@]}"; do
    if [[ -f $rawdir/$1.$ext ]]; then
      printf '%s\n' "$rawdir/$1.$ext"
      return 0
    fi
  done
  return 1
}

done_count=0 failed=0 alone=0 seen=0
while IFS= read -r -d '' jpeg; do
  seen=$((seen + 1))
  name=${jpeg##*/}
  base=${name%.*}
  if ! raw=$(raw_of "$base"); then
    echo "$name: no raw file $base.NEF in $rawdir, left alone"
    alone=$((alone + 1))
    continue
  fi
  if message=$("$shotmeta" "${options[@]}" "$raw" "$jpeg" 2>&1); then
    echo "$name: EXIF from ${raw##*/}"
    done_count=$((done_count + 1))
  else
    echo "$name: FAILED: ${message//$'\n'/ }"
    failed=$((failed + 1))
  fi
done < <(find "$jpegdir" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)

echo "$done_count of $seen JPEG(s) got their EXIF back, $failed failed, $alone without a raw file"
((failed == 0))

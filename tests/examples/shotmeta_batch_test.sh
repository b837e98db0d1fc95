#!/usr/bin/env bash
# examples/shotmeta-batch.sh on a folder of raw files and one of exported
# JPEGs: each JPEG gets the EXIF of its own raw file (checked with
# exiftool: model and capture time of that raw, not a neighbour's), names
# with blanks and lower-case extensions included; a JPEG whose raw file
# shotmeta refuses and one with no raw file stay byte for byte as they
# were; the summary counts them and the exit status is 1; with only good
# pairs it is 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
for tool in convert exiftool; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing" >&2; exit 77; }
done
command -v shotmeta >/dev/null || { echo "FAIL: shotmeta is not on PATH" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/shotmeta-batch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir "$work/raw" "$work/jpeg"
# raw NAME MAKE MODEL TIME: a small TIFF carrying camera EXIF, as a raw file
raw() {
  convert -size 24x16 xc:gray "TIFF:$work/raw/$1"
  exiftool -q -overwrite_original -Make="$2" -Model="$3" -DateTimeOriginal="$4" \
    -ExposureTime=1/250 -FNumber=5.6 "$work/raw/$1"
}
export_jpeg() { convert -size 24x16 "xc:$2" -quality 90 "$work/jpeg/$1"; }

raw DSC_0001.NEF "NIKON CORPORATION" "NIKON D70" "2024:05:06 07:08:09"
raw DSC_0002.nef "NIKON CORPORATION" "NIKON D700" "2023:01:02 03:04:05"
raw "my shot.NEF" "NIKON CORPORATION" "NIKON Z 6" "2022:11:12 13:14:15"
raw DSC_0004.NEF "Canon" "Canon EOS 5D" "2021:07:08 09:10:11"
export_jpeg DSC_0001.jpg red
export_jpeg DSC_0002.JPG green
export_jpeg "my shot.jpeg" blue
export_jpeg DSC_0004.jpg white
export_jpeg DSC_0005.jpg black
cp "$work/jpeg/DSC_0004.jpg" "$work/DSC_0004.before"
cp "$work/jpeg/DSC_0005.jpg" "$work/DSC_0005.before"

status=0
out=$(bash "$src/examples/shotmeta-batch.sh" "$work/raw" "$work/jpeg" 2>&1) || status=$?
printf '%s\n' "$out" | sed 's/^/    /'
[[ $status == 1 ]] || fail "exit $status with one failed pair, not 1"
[[ $(tail -1 <<<"$out") == "3 of 5 JPEG(s) got their EXIF back, 1 failed, 1 without a raw file" ]] ||
  fail "summary line"
grep -q '^DSC_0004.jpg: FAILED: ' <<<"$out" || fail "the failed pair is not named"

check() { # JPEG MODEL TIME
  local got
  got=$(exiftool -s3 -Model -DateTimeOriginal "$work/jpeg/$1" | paste -sd '|')
  [[ $got == "$2|$3" ]] || fail "$1 has '$got', not '$2|$3'"
}
check DSC_0001.jpg "NIKON D70" "2024:05:06 07:08:09"
check DSC_0002.JPG "NIKON D700" "2023:01:02 03:04:05"
check "my shot.jpeg" "NIKON Z 6" "2022:11:12 13:14:15"
cmp -s "$work/jpeg/DSC_0004.jpg" "$work/DSC_0004.before" || fail "the refused pair's JPEG changed"
cmp -s "$work/jpeg/DSC_0005.jpg" "$work/DSC_0005.before" || fail "the JPEG without raw changed"

rm "$work/raw/DSC_0004.NEF" "$work/jpeg/DSC_0004.jpg"
status=0
out=$(bash "$src/examples/shotmeta-batch.sh" "$work/raw" "$work/jpeg" 2>&1) || status=$?
[[ $status == 0 ]] || fail "exit $status with only good pairs: $out"
[[ $(tail -1 <<<"$out") == "3 of 4 JPEG(s) got their EXIF back, 0 failed, 1 without a raw file" ]] ||
  fail "second summary: $(tail -1 <<<"$out")"

# Other makers' raw files: found and copied only with --anymake. The Canon
# CR2 of the samples, beside a JPEG of the same name.
cr2=${SAMPLES_DIR:-$src/../shared/samples}/tiff/exiftool_Canon_CanonRaw.cr2
if [[ -f $cr2 ]]; then
  mkdir "$work/raw2" "$work/jpeg2"
  cp "$cr2" "$work/raw2/IMG_0001.CR2"
  convert -size 24x16 xc:gray -quality 90 "$work/jpeg2/IMG_0001.jpg"
  cp "$work/jpeg2/IMG_0001.jpg" "$work/IMG_0001.before"
  out=$(bash "$src/examples/shotmeta-batch.sh" "$work/raw2" "$work/jpeg2" 2>&1) || true
  [[ $(tail -1 <<<"$out") == "0 of 1 JPEG(s) got their EXIF back, 0 failed, 1 without a raw file" ]] ||
    fail "a CR2 without --anymake: $(tail -1 <<<"$out")"
  cmp -s "$work/jpeg2/IMG_0001.jpg" "$work/IMG_0001.before" || fail "a CR2 without --anymake changed the JPEG"
  status=0
  out=$(bash "$src/examples/shotmeta-batch.sh" --anymake "$work/raw2" "$work/jpeg2" 2>&1) || status=$?
  [[ $status == 0 ]] || fail "a CR2 with --anymake: exit $status: $out"
  model=$(exiftool -s3 -Model "$work/jpeg2/IMG_0001.jpg")
  [[ $model == "$(exiftool -s3 -Model "$cr2")" && -n $model ]] || fail "a CR2 with --anymake gave model '$model'"
else
  fail "the CR2 sample $cr2 is missing"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "shotmeta-batch: all checks passed"

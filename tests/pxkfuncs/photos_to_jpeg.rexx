/* The example examples/photos-to-jpeg.rexx on a folder of HEIC, AVIF and
 * JPEG XL photos made by libheif's and libjxl's own tools from a JPEG whose
 * Exif orientation exiftool set: every JPEG it writes must show what an
 * independent decoder shows (heif-convert, avifdec and djxl, with
 * ImageMagick turning the first two by the orientation, since they leave
 * the Exif value alone; djxl applies JPEG XL's itself). The out folder is
 * not there yet; a 16-bit photo is rounded to 8 bits; two photos of one
 * name (heic3.heic, heic3.avif) each keep their whole name; a truncated
 * photo is named as not converted and the others go on. The JPEGs get
 * the photos' EXIF data by shotmeta (cjxl's compressed Exif box included)
 * with the orientation set to 1, as their pixels are upright; the one of
 * a PNG, which had none, has none. */
options NOEXT_COMMANDS_AS_FUNCS
signal on novalue
/* The tools run without the sanitizer runtime that the sanitizer build
 * preloads into regina. */
tool = 'env -u LD_PRELOAD'
im = tool '/usr/bin/convert-im6.q16 -limit thread 1'
address system 'mktemp -d' with output stem tmp.
if rc \= 0 | tmp.0 \= 1 then call fail 'mktemp'
dir = tmp.1
in = dir'/photos'; out = dir'/jpeg'
call sh 'mkdir' in
failures = 0; checks = 0

/* ImageMagick's operators for each orientation's transform. */
turn.1 = ''; turn.2 = '-flop'; turn.3 = '-rotate 180'; turn.4 = '-flip'
turn.5 = '-transpose'; turn.6 = '-rotate 90'; turn.7 = '-transverse'; turn.8 = '-rotate 270'

/* The photo: ImageMagick's rose, larger and not square. */
call sh im 'rose: -resize 140x92! -quality 95' dir'/rose.jpg'
call sh tool 'exiftool -q -q -overwrite_original -Make=RoseCam -Model="Rose 1"' ,
  '"-DateTimeOriginal=2021:02:03 04:05:06"' dir'/rose.jpg'
photos = ''
do n = 1 to 8
  call sh 'cp' dir'/rose.jpg' dir'/rose'n'.jpg'
  call sh tool 'exiftool -q -q -overwrite_original -Orientation#='n dir'/rose'n'.jpg'
  call sh tool 'heif-enc -q 90' dir'/rose'n'.jpg -o' in'/heic'n'.heic >/dev/null'
  photos = photos 'heic'n'.heic'
end
do n = 3 to 8 by 5 /* 3 and 8 */
  call sh tool 'heif-enc -A -q 90' dir'/rose'n'.jpg -o' in'/avif'n'.AVIF >/dev/null'
  photos = photos 'avif'n'.AVIF'
end
do n = 5 to 6
  call sh tool 'cjxl' dir'/rose'n'.jpg' in'/jxl'n'.jxl --quiet 2>/dev/null'
  photos = photos 'jxl'n'.jxl'
end
/* heic3.avif shares its name with heic3.heic. */
call sh tool 'heif-enc -A -q 90' dir'/rose3.jpg -o' in'/heic3.avif >/dev/null'
photos = photos 'heic3.avif'
clashing = 'heic3.heic heic3.avif'
call sh im 'rose: -depth 16 PNG48:'dir'/deep.png'
call sh tool 'cjxl' dir'/deep.png' in'/deep1.jxl -d 0 --quiet 2>/dev/null'
photos = photos 'deep1.jxl'
call sh 'head -c 400' in'/heic2.heic >' in'/broken.heic'
call sh 'cp' dir'/rose.jpg' in'/not-converted.jpg'

example = value('PROJECT_SOURCE_DIR', , 'ENVIRONMENT')'/examples/photos-to-jpeg.rexx'
trace off /* the exit status 1 expected here, and compare's 1 for "differ" */
address system 'regina' example in out 95 with output stem said.
status = rc
call expect status, 1, 'exit status with one photo left out'
broken = 0
do i = 1 to said.0
  say ' |' said.i
  if said.i = in'/broken.heic: not converted: ERROR: File is truncated' then broken = 1
end
call expect broken, 1, 'the truncated photo is named as not converted'
last = said.0
call expect said.last, words(photos) 'converted, 1 not', 'summary line'

do p = 1 to words(photos)
  name = word(photos, p)
  parse var name kind '.' ext
  n = right(kind, 1)  /* the orientation, the name's last digit */
  kind = left(kind, length(kind) - 1)
  jpg = out'/'kind || n'.jpg'
  if wordpos(name, clashing) > 0 then jpg = out'/'name'.jpg'
  if stream(jpg, 'c', 'query exists') = '' then do
    call fail 'no' jpg
    iterate
  end
  ref = dir'/ref.png'
  ext = translate(ext, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
  select
    when ext = 'heic' then call sh tool 'heif-convert' in'/'name ref '>/dev/null'
    when ext = 'avif' then call sh tool 'avifdec' in'/'name ref '>/dev/null'
    otherwise call sh tool 'djxl' in'/'name ref '--quiet'
  end
  if ext \= 'jxl' then call sh im ref turn.n '+repage' ref
  /* The photo went through two lossy codings: close, not equal. */
  d = rmse(jpg, ref)
  checks = checks + 1
  if d > 0.03 then call fail jpg 'differs from the independent decoding (RMSE' d')'
  address system tool 'exiftool -s3 -Make -DateTimeOriginal -Orientation#' jpg with output stem tags.
  if kind = 'deep' then call expect tags.0, 0, jpg 'EXIF fields (none: the PNG had none)'
  else do
    call expect tags.0, 3, jpg 'EXIF fields'
    if tags.0 = 3 then call expect tags.1 tags.2 tags.3, 'RoseCam 2021:02:03 04:05:06 1', jpg 'EXIF make, date and orientation'
  end
  /* And the comparison tells orientations apart: the picture as coded,
   * unturned, is far from it (or of another size). */
  if n \= 1 & ext \= 'jxl' then do
    call sh tool 'heif-convert' in'/'name dir'/coded.png >/dev/null'
    checks = checks + 1
    if rmse(jpg, dir'/coded.png') < 0.06 then call fail jpg 'looks unturned'
  end
end
call expect stream(out'/heic3.jpg', 'c', 'query exists'), '', 'no photo named heic3.jpg over the other'
call expect stream(out'/not-converted.jpg', 'c', 'query exists'), '', 'a JPEG is not a photo to convert'

call sh 'rm -rf' dir
say checks 'checks,' failures 'failures'
exit failures > 0

/* ImageMagick's normalised RMSE of two pictures; 1 when their sizes differ. */
rmse: procedure expose tool
  parse arg a, b
  address system tool '/usr/bin/compare-im6.q16 -metric RMSE' a b 'null: 2>&1' with output stem o.
  if o.0 < 1 then return 1
  parse var o.1 . '(' value ')'
  if datatype(value, 'N') then return value
  return 1

sh: procedure expose failures
  address system arg(1)
  if rc \= 0 then call fail 'command failed (' || rc || '):' arg(1)
  return

expect: procedure expose checks failures
  parse arg got, wanted, what
  checks = checks + 1
  if got == wanted then return
  say 'FAIL:' what': got "'got'", expected "'wanted'"'
  failures = failures + 1
  return

fail:
  say 'FAIL:' arg(1)
  failures = failures + 1
  return

/* photos-to-jpeg.rexx: a folder of phone and camera photos to JPEG.
 *
 *   regina ./photos-to-jpeg.rexx in-folder out-folder [quality]
 *
 * Every HEIC, HEIF, AVIF and JPEG XL file of in-folder is read the way up
 * a viewer shows it (orient=auto applies the orientation the camera
 * recorded), in sRGB colours (colour=srgb converts from the photo's own
 * colour profile) and at a depth JPEG holds (bpp=24 rounds 10- and 12-bit
 * samples to 8 and composes alpha over white), and written to out-folder,
 * made if it is not there, as a JPEG of the same name, quality 90 unless
 * given. Where two photos share a name (photo1.heic and photo1.avif), each
 * is named after its whole name (photo1.heic.jpg, photo1.avif.jpg), so
 * neither replaces the other. A photo that cannot be read is named with
 * the reason and left out. Each JPEG then gets the photo's EXIF data
 * (date, camera, GPS) by `shotmeta --anymake photo jpeg` (shotmeta from
 * $SHOTMETA, or on PATH), with the orientation they record set to 1, as
 * the pixels are upright now; a photo without EXIF data is converted all
 * the same. Ends with status 0 when every photo was converted, 1
 * otherwise.
 * (build/lib on LD_LIBRARY_PATH.) */
options NOEXT_COMMANDS_AS_FUNCS
parse arg in out quality .
if in = '' | out = '' then do
  say 'usage: regina ./photos-to-jpeg.rexx in-folder out-folder [quality]'
  exit 2
end
if quality = '' then quality = 90
shotmeta = value('SHOTMETA', , 'ENVIRONMENT')
if shotmeta = '' then shotmeta = 'shotmeta'

call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

address system 'mkdir -p' quote(out)
if rc \= 0 then do
  say 'cannot make' out
  exit 1
end
address system 'find' quote(in) '-maxdepth 1 -type f | LC_ALL=C sort' with output stem found.
/* First the photos, and how many share each name without its extension. */
n = 0; uses. = 0
do i = 1 to found.0
  parse value reverse(found.i) with ext '.' base '/' .
  ext = translate(reverse(ext), 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
  if wordpos(ext, 'heic heif avif jxl') = 0 then iterate
  n = n + 1; photo.n = found.i; stem.n = reverse(base)
  key = c2x(stem.n); uses.key = uses.key + 1
end
done = 0; failed = 0
do i = 1 to n
  file = photo.i
  key = c2x(stem.i)
  if uses.key > 1 then target = out'/'substr(file, lastpos('/', file) + 1)'.jpg'
  else target = out'/'stem.i'.jpg'
  r = convert(file, target)
  if r = '0' then do
    done = done + 1
    say file '->' target '('img.width 'x' img.height')' exif(file, target)
  end
  else do
    failed = failed + 1
    say file': not converted:' r
  end
end
say done 'converted,' failed 'not'
exit failed > 0

convert: procedure expose img. quality
  parse arg file, target
  drop img. pal. pixels
  reading = 'orient=auto colour=srgb'
  r = PXK_FileHeader(file, reading, 'img')
  if r \= '0' then return r
  /* Grey stays grey; anything else JPEG cannot hold comes as 24 bpp. */
  if img.bpp \= 24 & img.bpp \= 8 then do
    reading = reading 'bpp=24'
    r = PXK_FileHeader(file, reading, 'img')
    if r \= '0' then return r
  end
  r = PXK_FilePalette(file, reading, 'pal')
  if r \= '0' then return r
  r = PXK_FileData(file, reading, 'pixels')
  if r \= '0' then return r
  return PXK_FileWrite(target, 'quality='quality, 'img', 'pal', 'pixels', 'jpg')

/* The photo's EXIF data into the JPEG; a short note on the outcome. */
exif: procedure expose shotmeta
  parse arg file, target
  address system shotmeta '--anymake' quote(file) quote(target) '2>&1' with output stem said.
  if rc \= 0 then return '(EXIF not copied:' said.1')'
  call upright target
  return '(EXIF copied)'

/* Sets the Orientation field (0x0112) of the JPEG's IFD0 to 1. shotmeta
 * writes the EXIF segment first, so its TIFF header is at byte 13. */
upright: procedure
  parse arg jpg
  head = charin(jpg, 1, 65536)
  call stream jpg, 'c', 'close'
  if left(head, 4) \= 'FFD8FFE1'x | substr(head, 7, 6) \= 'Exif' || '0000'x then return
  tiff = 13
  ii = substr(head, tiff, 2) = 'II'
  ifd = tiff + number(substr(head, tiff + 4, 4), ii)
  do i = 0 to number(substr(head, ifd, 2), ii) - 1
    entry = ifd + 2 + 12 * i
    if number(substr(head, entry, 2), ii) = 274 then do
      one = '0001'x
      if ii then one = '0100'x
      call stream jpg, 'c', 'open both'
      call charout jpg, one, entry + 8
      call stream jpg, 'c', 'close'
      return
    end
  end
  return

/* An unsigned number from bytes in the TIFF header's byte order. */
number: procedure
  parse arg bytes, ii
  if ii then bytes = reverse(bytes)
  return c2d(bytes)

quote: procedure
  return "'"changestr("'", arg(1), "'\''")"'"

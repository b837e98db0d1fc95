/* convert.rexx: every image of a folder in another file type.

     regina convert.rexx SOURCEDIR TARGETDIR TYPE [SIZE]

   TYPE is a file name extension the image functions write (png, jpg, bmp,
   tif, gif, webp, ppm, ...; `regina pxk-info.rexx` lists them). Each image
   of SOURCEDIR (not its subfolders) becomes TARGETDIR/<name>.<TYPE>; with
   SIZE, images larger than SIZE x SIZE pixels are shrunk to fit (Lanczos
   filter). Images are read the way up a viewer shows them (orient=auto)
   and in sRGB colours (colour=srgb, from the image's own colour profile,
   which the new file would not carry). An image whose colour depth TYPE
   cannot hold is first expanded to true colour when it has a palette (a
   GIF to JPEG); one with alpha or 16-bit samples is read at a depth TYPE
   holds (bpp=32, or bpp=24 with alpha composed over white: a PNG with
   alpha to JPEG); otherwise it fails. Files that are not images are named
   and left out; so is an image that cannot be read, with the reason.
   TARGETDIR is made if it is not there. Exit status 0 when every image was
   converted, 1 when one failed, 2 on a usage error. */
options NOEXT_COMMANDS_AS_FUNCS  /* a missing function is error 43, not a shell command */
parse arg sourcedir targetdir type size .
if type = '' then do
  say 'usage: regina convert.rexx SOURCEDIR TARGETDIR TYPE [SIZE]'
  exit 2
end
if size \= '' & \datatype(size, 'W') then do
  say 'SIZE must be a whole number'
  exit 2
end
/* RxFuncAdd answers 40 when libpxkfuncs.so is not on the library path. */
if RxFuncAdd('PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs') <> 0 then do
  say 'cannot load pxkfuncs (libpxkfuncs.so not found on the library path)'
  exit 1
end
call PXK_LoadFuncs
type = translate(type, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
if PXK_FileType('x.'type, 'ft') <> '0' then do
  say 'unknown file type' type
  exit 2
end

address system 'find "'sourcedir'" -maxdepth 1 -type f -printf "%f\n" | LC_ALL=C sort',
  with output stem names.
if rc <> 0 then do; say 'cannot list' sourcedir; exit 1; end
address system 'mkdir -p "'targetdir'"'
if rc <> 0 then do; say 'cannot make' targetdir; exit 1; end

converted = 0; failed = 0; skipped = 0
used. = 0
do n = 1 to names.0
  name = names.n
  source = sourcedir'/'name
  drop img. pal. pixels
  reading = 'orient=auto colour=srgb'
  if PXK_FileHeader(source, reading, 'img') <> '0' then do
    say name': not an image, left out'
    skipped = skipped + 1
    iterate
  end
  /* Deep pictures at a depth the type holds: the header then says so. */
  if img.bpp > 8 & \PXK_IsBppSupported(type, img.bpp, 'write') then do
    if (img.bpp = 32 | img.bpp = 64) & PXK_IsBppSupported(type, 32, 'write') then reading = reading 'bpp=32'
    else if PXK_IsBppSupported(type, 24, 'write') then reading = reading 'bpp=24'
    /* A failure here comes again from the palette call, which reports it. */
    call PXK_FileHeader source, reading, 'img'
  end
  if lastpos('.', name) > 1 then target = left(name, lastpos('.', name) - 1)'.'type
  else target = name'.'type
  /* rose.gif and rose.png would both become rose.jpg: the second keeps its
     whole name (rose.png.jpg) instead of replacing the first. */
  if used.target = 1 then target = name'.'type
  used.target = 1
  r = convert(source, targetdir'/'target, reading)
  if r = '0' then do
    say name '->' target '('img.width'x'img.height', 'img.bpp' bpp)'
    converted = converted + 1
  end
  else do
    say name': failed,' r
    failed = failed + 1
  end
end
say converted 'converted to' ft.shortname',' skipped 'left out,' failed 'failed'
exit failed > 0

convert: procedure expose img. pal. pixels type size
  parse arg source, target, reading
  r = PXK_FilePalette(source, reading, 'pal')
  if r = '0' then r = PXK_FileData(source, reading, 'pixels')
  if r <> '0' then return r
  big = size \= '' & (img.width > size | img.height > size)
  /* Palette images go to true colour when the target cannot hold their
     depth, or when the filter is to blend their colours and the target
     holds true colour (a GIF keeps its palette and is scaled simply). */
  holds24 = PXK_IsBppSupported(type, 24, 'write')
  if img.bpp <= 8 & ((big & holds24) | \PXK_IsBppSupported(type, img.bpp, 'write')) then do
    r = PXK_PaletteDataTo24bpp('img', 'pal', 'pixels')
    if r <> '0' then return r
    pal.0 = 0
  end
  if big then do
    if img.width >= img.height then do
      new.width = size
      new.height = max(1, (img.height * size + img.width % 2) % img.width)
    end
    else do
      new.height = size
      new.width = max(1, (img.width * size + img.height % 2) % img.height)
    end
    algorithm = 'lanczos'
    if \PXK_ScaleIsSupported(algorithm, img.bpp, 'pal') then algorithm = 'simple'
    r = PXK_Scale(algorithm, 'img', 'pal', 'pixels', 'new')
    if r <> '0' then return r
  end
  if \PXK_IsBppSupported(type, img.bpp, 'write') then
    return 'ERROR:' type 'cannot hold' img.bpp 'bits per pixel'
  return PXK_FileWrite(target, '', 'img', 'pal', 'pixels', type)

/* gallery.rexx: a contact sheet of a folder of photos.

     regina gallery.rexx PHOTODIR OUTDIR [SIZE]

   Makes a thumbnail of every image in PHOTODIR (not its subfolders) that
   fits in SIZE x SIZE pixels (default 200), the way up a viewer shows it
   (orient=auto) and in sRGB colours (colour=srgb converts from the
   photo's colour profile, where it has one), shrunk with the Lanczos filter
   (palette images are first expanded to true colour, so the filter can
   blend their colours), in OUTDIR/thumbs/ as PNG, and OUTDIR/index.html
   that shows them all, each linked to its photo. One progress line per
   photo. Files that are not images are listed and left out. Exit status 0
   when every image has its thumbnail, 1 when one failed, 2 on a usage
   error.

   options NOEXT_COMMANDS_AS_FUNCS: a call of a function that is not there
   (the library did not load) stops the script with error 43 instead of
   being run as a shell command. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg photodir outdir size .
if outdir = '' then do
  say 'usage: regina gallery.rexx PHOTODIR OUTDIR [SIZE]'
  exit 2
end
if size = '' then size = 200
if \datatype(size, 'W') | size < 16 | size > 2000 then do
  say 'SIZE must be a whole number from 16 to 2000'
  exit 2
end
/* RxFuncAdd answers 40 when libpxkfuncs.so is not on the library path. */
if RxFuncAdd('PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs') <> 0 then do
  say 'cannot load pxkfuncs (libpxkfuncs.so not found on the library path)'
  exit 1
end
call PXK_LoadFuncs

/* One name a line, so names with blanks stay whole. */
address system 'find "'photodir'" -maxdepth 1 -type f -printf "%f\n" | LC_ALL=C sort',
  with output stem names.
if rc <> 0 then do
  say 'cannot list' photodir
  exit 1
end
address system 'mkdir -p "'outdir'/thumbs"'
if rc <> 0 then do
  say 'cannot make' outdir'/thumbs'
  exit 1
end

/* How every photo is read. */
reading = 'orient=auto colour=srgb'
/* The photos are linked by absolute file URL: OUTDIR may lie anywhere. */
photobase = 'file://'url(abs(photodir))'/'
made = 0; failed = 0; skipped = 0
cells = ''
do n = 1 to names.0
  name = names.n
  photo = photodir'/'name
  call charout , '['n'/'names.0'] 'name'... '
  drop img. pal. pixels
  r = PXK_FileHeader(photo, reading, 'img')
  if r <> '0' then do
    say 'not an image, left out ('r')'
    skipped = skipped + 1
    iterate
  end
  r = thumbnail(photo, size, reading)
  /* The whole name, so a.jpg and a.png get thumbnails of their own. */
  thumb = 'thumbs/'name'.png'
  if r = '0' then r = PXK_FileWrite(outdir'/'thumb, 'level=6', 'img', 'pal', 'pixels', 'png')
  if r <> '0' then do
    say 'failed:' r
    failed = failed + 1
    iterate
  end
  say img.width'x'img.height
  made = made + 1
  cells = cells || cell(name, thumb, img.width, img.height)
end

if \write_page(outdir'/index.html', photodir, cells, made) then do
  say 'cannot write' outdir'/index.html'
  exit 1
end
say made 'thumbnail(s) in' outdir'/index.html,' skipped 'file(s) left out,' failed 'failed'
exit failed > 0

/* Reads the photo into img., pal. and pixels and shrinks it to fit. */
thumbnail: procedure expose img. pal. pixels
  parse arg photo, size, reading
  r = PXK_FilePalette(photo, reading, 'pal')
  if r = '0' then r = PXK_FileData(photo, reading, 'pixels')
  if r <> '0' then return r
  if img.width <= size & img.height <= size then return '0'
  if img.bpp <= 8 then do
    r = PXK_PaletteDataTo24bpp('img', 'pal', 'pixels')
    if r <> '0' then return r
    pal.0 = 0
  end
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
  return PXK_Scale(algorithm, 'img', 'pal', 'pixels', 'new')

cell: procedure expose photobase
  parse arg name, thumb, width, height
  return '<figure><a href="'photobase || url(name)'"><img src="'url(thumb)'" width="'width'"',
    'height="'height'" alt="'html(name)'"></a><figcaption>'html(name)'</figcaption></figure>'||'0a'x

/* Percent-encodes everything but letters, digits and - _ . ~ (and / for
   paths). */
url: procedure
  parse arg text
  keep = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~/'
  out = ''
  do i = 1 to length(text)
    c = substr(text, i, 1)
    if pos(c, keep) > 0 then out = out || c
    else out = out'%'c2x(c)
  end
  return out

abs: procedure
  parse arg dir
  if left(dir, 1) = '/' then return dir
  return directory()'/'dir

html: procedure
  parse arg text
  out = ''
  do i = 1 to length(text)
    c = substr(text, i, 1)
    select
      when c = '&' then out = out'&amp;'
      when c = '<' then out = out'&lt;'
      when c = '>' then out = out'&gt;'
      when c = '"' then out = out'&quot;'
      otherwise out = out || c
    end
  end
  return out

write_page: procedure
  parse arg file, photodir, cells, count
  call stream file, 'c', 'open write replace'
  ok = lineout(file, '<!DOCTYPE html>') = 0
  call lineout file, '<html lang="en"><head><meta charset="utf-8">'
  call lineout file, '<title>'html(photodir)' ('count' photos)</title>'
  call lineout file, '<style>body{font-family:sans-serif;background:#222;color:#ddd}',
    'figure{display:inline-block;margin:8px;text-align:center;vertical-align:top}',
    'img{border:1px solid #555}figcaption{font-size:small;max-width:220px;overflow-wrap:anywhere}</style>'
  call lineout file, '</head><body><h1>'html(photodir)'</h1>'
  call charout file, cells
  ok = ok & lineout(file, '</body></html>') = 0
  call stream file, 'c', 'close'
  return ok

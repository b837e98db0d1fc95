/* pxk-info.rexx: what the image functions know, and what is in a file.
 *
 *   regina ./pxk-info.rexx [image file [copy]]
 *
 * Without arguments it lists the file types and the colour depths each can
 * read and write. With an image file it shows its type, size, depth, page
 * count and first palette entries; with a second name it writes a copy in
 * the type that name's extension asks for. (build/lib on LD_LIBRARY_PATH.) */
options NOEXT_COMMANDS_AS_FUNCS
parse arg file copy

/* RxFuncAdd answers 40 when libpxkfuncs.so is not on the library path. */
if RxFuncAdd('PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs') <> 0 then do
  say 'cannot load pxkfuncs (libpxkfuncs.so not found on the library path)'
  exit 1
end
call PXK_LoadFuncs
say 'pxkfuncs' PXK_VersionRexx() 'over pxk' PXK_Version()

if file = '' then do
  if PXK_Types('type.') \= '0' then exit 1
  depths = '1 4 8 24 32 48 64'
  say left('type', 6) left('extensions', 20) left('reads', 18) 'writes'
  do i = 1 to type.0
    first = word(translate(type.i.extensions, ' ', ','), 1)
    reads = ''; writes = ''
    do d = 1 to words(depths)
      bpp = word(depths, d)
      if PXK_IsBppSupported(first, bpp, 'read') then reads = reads bpp
      if PXK_IsBppSupported(first, bpp, 'write') then writes = writes bpp
    end
    say left(type.i.shortname, 6) left(type.i.extensions, 20) left(strip(reads), 18) strip(writes)
  end
  exit 0
end

r = PXK_FileType(file, 'ft')
if r \= '0' then call stop r
r = PXK_FileHeader(file, '', 'img')
if r \= '0' then call stop r
say file':' ft.longname '('ft.shortname'),' img.width 'x' img.height 'pixels,' img.bpp 'bits per pixel,',
    PXK_FilePages(file) 'image(s)'

r = PXK_FilePalette(file, '', 'pal')
if r \= '0' then call stop r
if pal.0 > 0 then do
  line = pal.0 'palette entries, the first:'
  do i = 1 to min(4, pal.0)
    line = line '('pal.i.red','pal.i.green','pal.i.blue')'
  end
  say line
end

if copy \= '' then do
  r = PXK_FileData(file, '', 'pixels')
  if r \= '0' then call stop r
  say 'pixel data:' length(pixels) 'bytes'
  parse value reverse(copy) with ext '.' .
  ext = reverse(ext)
  if \PXK_IsBppSupported(ext, img.bpp, 'w') then call stop ext 'files cannot hold' img.bpp 'bits per pixel'
  r = PXK_FileWrite(copy, '', 'img', 'pal', 'pixels')
  if r \= '0' then call stop r
  say 'written:' copy
end
exit 0

stop:
  say arg(1)
  exit 1

/* PXK_PaletteDataTo24bpp on palette images that ImageMagick made (1, 4 and
 * 8 bpp BMP files), read with PXK_FileHeader/FilePalette/FileData. The
 * oracle is ImageMagick's own true-colour version of each file, read the
 * same way: every pixel must match. A 24 bpp file passes through unchanged.
 * Argument: a scratch folder. */
options NOEXT_COMMANDS_AS_FUNCS
/* No variable may be called WIDTH, HEIGHT or BPP: the functions name
 * h.width symbolically, so such a variable would change the tail. */
parse arg work
if work = '' then do
  say 'usage: palette_files.rexx scratch-folder'
  exit 2
end
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
convert = '/usr/bin/convert-im6.q16 -limit thread 1'
'mkdir -p' work
failures = 0

/* depth, colours, cols, rows: odd widths leave partial bytes at 1 and 4 bpp */
cases = '1 2 37 23 | 4 16 37 23 | 8 200 37 23 | 1 2 64 9 | 4 16 6 5 | 8 256 5 4'
do while cases \= ''
  parse var cases depth colours cols rows . '|' cases
  name = work'/pal'depth'_'cols'x'rows
  address system convert '-seed' (depth * 7 + cols) '-size' cols'x'rows 'plasma:fractal',
    '-colors' colours '-type Palette BMP3:'name'.bmp'
  address system convert name'.bmp -type TrueColor BMP3:'name'_24.bmp'
  if rc \= 0 then call fail 'ImageMagick failed for' name
  call expect name 'header', PXK_FileHeader(name'.bmp', '', 'h'), '0'
  call expect name 'depth', h.bpp, depth
  call expect name 'palette', PXK_FilePalette(name'.bmp', '', 'p'), '0'
  call expect name 'data', PXK_FileData(name'.bmp', '', 'd'), '0'
  entries = p.0
  call expect name 'expand', PXK_PaletteDataTo24bpp('h', 'p', 'd'), '0'
  call expect name 'new depth', h.bpp h.width h.height h.0, '24' cols rows '3'
  call expect name 'palette kept', p.0, entries
  call expect name 'oracle', PXK_FileData(name'_24.bmp', '', 'want'), '0'
  call compare_rows name, d, want, cols, rows
end

/* 24 bpp data passes through byte for byte; the palette stem is empty. */
name = work'/pal8_37x23_24.bmp'
call expect 'true colour header', PXK_FileHeader(name, '', 'h'), '0'
call expect 'true colour palette', PXK_FilePalette(name, '', 'p') p.0, '0 0'
call expect 'true colour data', PXK_FileData(name, '', 'd'), '0'
before = d
call expect 'true colour pass', PXK_PaletteDataTo24bpp('h', 'p', 'd'), '0'
call expect 'true colour same', (d == before) h.bpp h.width h.height, '1 24 37 23'

if failures > 0 then exit 1
say 'palette_files: all passed'
exit 0

/* Rows are compared without their padding, which the two sides may fill
 * differently. */
compare_rows: procedure expose failures
  parse arg name, got, want, cols, rows
  stride = ((cols * 24 + 31) % 32) * 4
  if length(got) \= stride * rows then
    return fail(name 'size' length(got) 'want' stride * rows)
  do r = 0 to rows - 1
    if substr(got, r * stride + 1, cols * 3) \== substr(want, r * stride + 1, cols * 3) then
      return fail(name 'row' r 'differs from ImageMagick')
  end
  return 0

expect: procedure expose failures
  parse arg what, got, want
  if got \== want then call fail what': got "'got'" want "'want'"'
  return 0

fail:
  say 'FAIL' arg(1)
  failures = failures + 1
  return 0

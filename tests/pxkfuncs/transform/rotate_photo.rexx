/* A real photo turned and reflected by PXK_Rotate and PXK_Reflect, written
 * back to PNG, against ImageMagick doing the same to the same pixels. The
 * codec keeps rows bottom first, so a +90 turn must look clockwise, as
 * ImageMagick's -rotate 90 does; a transposition of the bottom-up rows is
 * ImageMagick's -transverse on screen. Every pixel must match.
 * Argument: a scratch folder. The photo comes from $SAMPLES_DIR; without
 * it a picture made by ImageMagick stands in. */
options NOEXT_COMMANDS_AS_FUNCS
/* No variable may be called WIDTH, HEIGHT or BPP: the functions name
 * h.width symbolically, so such a variable would change the tail. */
parse arg work
samples = value('SAMPLES_DIR', , 'ENVIRONMENT')
if work = '' then do
  say 'usage: rotate_photo.rexx scratch-folder'
  exit 2
end
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
convert = '/usr/bin/convert-im6.q16 -limit thread 1'
compare = '/usr/bin/compare-im6.q16 -limit thread 1'
'mkdir -p' work
failures = 0

/* 600 x 391: the odd height gives padded rows once turned. */
photo = samples'/jpeg/mei_Nikon_D1X.jpg'
if samples = '' | stream(photo, 'c', 'query exists') = '' then do
  say 'no sample photo; using a picture made by ImageMagick'
  photo = work'/made.jpg'
  address system convert '-seed 5 -size 301x199 plasma:fractal' photo
end
call expect 'header', PXK_FileHeader(photo, '', 'h'), '0'
call expect 'palette', PXK_FilePalette(photo, '', 'p'), '0'
call expect 'data', PXK_FileData(photo, '', 'd0'), '0'
cols = h.width; rows = h.height
/* The unturned pixels as PNG: both sides start from the same lossless file. */
call expect 'plain', PXK_FileWrite(work'/plain.png', '', 'h', 'p', 'd0'), '0'

/* our call | ImageMagick operation | cols rows afterwards */
cases = "PXK_Rotate(90, 'h', 'd')|-rotate 90|" rows cols,
        "@PXK_Rotate(-90, 'h', 'd')|-rotate 270|" rows cols,
        "@PXK_Rotate(180, 'h', 'd')|-rotate 180|" cols rows,
        "@PXK_Reflect('horizontal', 'h', 'd')|-flop|" cols rows,
        "@PXK_Reflect('vertical', 'h', 'd')|-flip|" cols rows,
        "@PXK_Reflect('transpose', 'h', 'd')|-transverse|" rows cols
n = 0
do while cases \= ''
  parse var cases call '|' op '|' dims '@' cases
  n = n + 1
  h.width = cols; h.height = rows; h.bpp = 24; d = d0
  interpret 'r =' call
  call expect call, r, '0'
  call expect call 'size', h.width h.height, strip(dims)
  ours = work'/ours'n'.png'
  want = work'/want'n'.png'
  call expect call 'write', PXK_FileWrite(ours, '', 'h', 'p', 'd'), '0'
  address system convert work'/plain.png' op want
  address system compare '-metric AE' ours want 'null: 2>'work'/ae'n'.txt'
  diff = linein(work'/ae'n'.txt')
  call stream work'/ae'n'.txt', 'c', 'close'
  if rc \= 0 | diff \= '0' then call fail call 'differs from ImageMagick' op': rc' rc 'pixels' diff
end

if failures > 0 then exit 1
say 'rotate_photo: all passed'
exit 0

expect: procedure expose failures
  parse arg what, got, want
  if got \== want then call fail what': got "'got'" want "'want'"'
  return 0

fail:
  say 'FAIL' arg(1)
  failures = failures + 1
  return 0

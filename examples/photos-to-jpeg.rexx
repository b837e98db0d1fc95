/* photos-to-jpeg.rexx: a folder of phone and camera photos to JPEG.
 *
 *   regina ./photos-to-jpeg.rexx in-folder out-folder [quality]
 *
 * Every HEIC, HEIF, AVIF and JPEG XL file of in-folder is read the way up
 * a viewer shows it (orient=auto applies the orientation the camera
 * recorded) and written to out-folder as a JPEG of the same name, quality
 * 90 unless given. JPEG holds 8-bit colour and grey only: a picture with
 * alpha or with more than 8 bits a sample is reported and left out.
 * Ends with status 0 when every photo was converted, 1 otherwise.
 * (build/lib on LD_LIBRARY_PATH.) */
options NOEXT_COMMANDS_AS_FUNCS
parse arg in out quality .
if in = '' | out = '' then do
  say 'usage: regina ./photos-to-jpeg.rexx in-folder out-folder [quality]'
  exit 2
end
if quality = '' then quality = 90

call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

address system 'find' quote(in) '-maxdepth 1 -type f' with output stem found.
done = 0; failed = 0
do i = 1 to found.0
  file = found.i
  parse value reverse(file) with ext '.' base '/' .
  ext = translate(reverse(ext), 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
  if wordpos(ext, 'heic heif avif jxl') = 0 then iterate
  target = out'/'reverse(base)'.jpg'
  r = convert(file, target)
  if r = '0' then do
    done = done + 1
    say file '->' target '('img.width 'x' img.height')'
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
  r = PXK_FileHeader(file, 'orient=auto', 'img')
  if r \= '0' then return r
  if img.bpp \= 24 & img.bpp \= 8 then
    return 'a depth of' img.bpp 'bits per pixel does not go into JPEG'
  r = PXK_FilePalette(file, 'orient=auto', 'pal')
  if r \= '0' then return r
  r = PXK_FileData(file, 'orient=auto', 'pixels')
  if r \= '0' then return r
  return PXK_FileWrite(target, 'quality='quality, 'img', 'pal', 'pixels', 'jpg')

quote: procedure
  return "'"changestr("'", arg(1), "'\''")"'"

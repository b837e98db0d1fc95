/* Reads a PNG into REXX variables and writes it as BMP: the work a REXX
 * program does to convert an image with the library.
 * Usage: regina ./png_to_bmp.rexx in.png out.bmp */
options NOEXT_COMMANDS_AS_FUNCS
parse arg source target
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
results = PXK_FileHeader(source, '', 'img') PXK_FilePalette(source, '', 'pal'),
          PXK_FileData(source, '', 'pixels') PXK_FileWrite(target, '', 'img', 'pal', 'pixels')
if results \== '0 0 0 0' then do
  say 'failed:' results
  exit 1
end
exit 0

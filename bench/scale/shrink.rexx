/* Thumbnail run of one file: read a PNG, scale it, write a PNG.
 *   regina ./shrink.rexx in.png out.png width height algorithm level
 * Exits 1 with the failing function's result on any error. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg infile outfile width height algorithm level
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
call check 'FileHeader', PXK_FileHeader(infile, '', 'hdr')
call check 'FilePalette', PXK_FilePalette(infile, '', 'pal')
call check 'FileData', PXK_FileData(infile, '', 'pix')
size.width = width
size.height = height
call check 'Scale', PXK_Scale(algorithm, 'hdr', 'pal', 'pix', 'size')
call check 'FileWrite', PXK_FileWrite(outfile, 'level=' || level, 'hdr', 'pal', 'pix')
exit 0

check: procedure
    parse arg what, result
    if result \= '0' then do
        say 'PXK_' || what || ':' result
        exit 1
    end
    return

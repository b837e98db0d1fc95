/* One whole job as a user would script it: read a file, do one operation,
 * write a file.
 *   regina ./job.rexx in out read-options write-options operation...
 * operation: scale ALGORITHM WIDTH HEIGHT | rotate ANGLE | reflect MODE
 * An option text of '-' stands for none. Exits 1 with the failing
 * function's result on any error. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg infile outfile readopts writeopts op a1 a2 a3 .
if readopts = '-' then readopts = ''
if writeopts = '-' then writeopts = ''
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
call check 'FileHeader', PXK_FileHeader(infile, readopts, 'hdr')
call check 'FilePalette', PXK_FilePalette(infile, readopts, 'pal')
call check 'FileData', PXK_FileData(infile, readopts, 'pix')
select
    when op = 'scale' then do
        size.width = a2
        size.height = a3
        call check 'Scale', PXK_Scale(a1, 'hdr', 'pal', 'pix', 'size')
    end
    when op = 'rotate' then call check 'Rotate', PXK_Rotate(a1, 'hdr', 'pix')
    when op = 'reflect' then call check 'Reflect', PXK_Reflect(a1, 'hdr', 'pix')
    otherwise do
        say 'unknown operation' op
        exit 1
    end
end
call check 'FileWrite', PXK_FileWrite(outfile, writeopts, 'hdr', 'pal', 'pix')
exit 0

check: procedure
    parse arg what, result
    if result \= '0' then do
        say 'PXK_' || what || ':' result
        exit 1
    end
    return

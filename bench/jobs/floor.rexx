/* The floor of one job of job.rexx: the same steps with each pxk call
 * replaced by the variable copies it implies (libjobfloor: FloorSet and
 * FloorFetch), so only the fetches and sets of the same sizes remain.
 *   regina ./floor.rexx [in=FILE out=FILE] width height bpp operation...
 * operation: scale ALGORITHM WIDTH HEIGHT | rotate ANGLE | reflect MODE,
 * as for job.rexx. The picture is width x height at bpp bits per pixel,
 * in rows padded to four bytes as pxkfuncs lays them out.
 * With in= the pixels are first read from the end of that file (one read),
 * with out= they are written at the end as a new file renamed over that
 * one (one write): the floor of a job on uncompressed files, which must
 * read and write every pixel once besides the copies. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg args
infile = ''
outfile = ''
do while left(args, 3) = 'in=' | left(args, 4) = 'out='
    parse var args option args
    parse var option key '=' value
    if key = 'in' then infile = value
    else outfile = value
end
parse var args width height bpp op a1 a2 a3 .
call RxFuncAdd 'FloorSet', 'JOBFLOOR', 'FLOORSET'
call RxFuncAdd 'FloorFetch', 'JOBFLOOR', 'FLOORFETCH'
call RxFuncAdd 'FloorRead', 'JOBFLOOR', 'FLOORREAD'
call RxFuncAdd 'FloorWrite', 'JOBFLOOR', 'FLOORWRITE'
/* PXK_FileHeader: the header stem. */
hdr.width = width; hdr.height = height; hdr.bpp = bpp; hdr.0 = 3
/* PXK_FilePalette: 2**bpp entries up to 8 bits, none deeper. */
n = 0
if bpp <= 8 then n = 2 ** bpp
do i = 1 to n
    pal.i.red = i - 1; pal.i.green = i - 1; pal.i.blue = i - 1
end
pal.0 = n
/* PXK_FileData: the pixels set. */
size = datasize(width, height, bpp)
if infile = '' then call FloorSet 'pix', size
else call FloorRead infile, 'pix', size
select
    when op = 'scale' then do
        /* PXK_Scale: the header, palette and size read, the pixels read
         * and the smaller picture set. */
        size.width = a2; size.height = a3
        call FloorFetch 'pix', size
        hdr.width = a2; hdr.height = a3
        size = datasize(a2, a3, bpp)
        call FloorSet 'pix', size
    end
    when op = 'rotate' then do
        call FloorFetch 'pix', size
        if a1 = 90 | a1 = 270 then do
            parse value hdr.height hdr.width with hdr.width hdr.height
            size = datasize(hdr.width, hdr.height, bpp)
        end
        call FloorSet 'pix', size
    end
    when op = 'reflect' then do
        call FloorFetch 'pix', size
        call FloorSet 'pix', size
    end
    otherwise do
        say 'unknown operation' op
        exit 1
    end
end
/* PXK_FileWrite: the pixels read (and written). */
if outfile = '' then written = FloorFetch('pix', size)
else written = FloorWrite(outfile, 'pix', size)
if written \= size then do
    say 'the floor lost its pixels'
    exit 1
end
exit 0

datasize: procedure
    parse arg w, h, bits
    return (w * bits + 31) % 32 * 4 * h

/* thumbnails.rexx: a thumbnail of every JPEG file of a folder, at most
 * SIZE pixels on its longer side (default 200), written as JPEG into the
 * output folder:
 *
 *   regina ./thumbnails.rexx photos thumbs [size]
 *
 * Each photo is read at 1/2, 1/4 or 1/8 of its size where that still
 * leaves at least twice the thumbnail's size (the option shrink=, which
 * the JPEG decoder does at a fraction of the cost of a full decode), and
 * then scaled to the thumbnail with lanczos. Prints one line per file and
 * exits 1 after the first function that fails. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg folder outdir size .
if folder = '' | outdir = '' then do
    say 'usage: regina ./thumbnails.rexx photos thumbs [size]'
    exit 2
end
if size = '' then size = 200
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

address system 'ls -1' folder with output stem names.
do i = 1 to names.0
    name = names.i
    lower = translate(name, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
    if right(lower, 4) \= '.jpg' & right(lower, 5) \= '.jpeg' then iterate
    file = folder || '/' || name
    call check 'FileHeader', PXK_FileHeader(file, '', 'full')
    longer = max(full.width, full.height)
    shrink = 1
    do while shrink < 8 & longer % (shrink * 2) >= 2 * size
        shrink = shrink * 2
    end
    options = 'shrink=' || shrink
    call check 'FileHeader', PXK_FileHeader(file, options, 'img')
    call check 'FilePalette', PXK_FilePalette(file, options, 'pal')
    call check 'FileData', PXK_FileData(file, options, 'pixels')
    read = img.width'x'img.height
    if longer > size then do
        /* The longer side becomes size, the other keeps the proportion. */
        if full.width >= full.height then do
            box.width = size
            box.height = max(1, (full.height * size + full.width % 2) % full.width)
        end
        else do
            box.height = size
            box.width = max(1, (full.width * size + full.height % 2) % full.height)
        end
        algorithm = 'lanczos'
        if \PXK_ScaleIsSupported(algorithm, img.bpp, 'pal') then algorithm = 'simple'
        call check 'Scale', PXK_Scale(algorithm, 'img', 'pal', 'pixels', 'box')
    end
    call check 'FileWrite', PXK_FileWrite(outdir || '/' || name, 'quality=85', 'img', 'pal', 'pixels', 'jpg')
    say name full.width'x'full.height '-> read at 1/'shrink read '->' img.width'x'img.height
end
exit 0

check: procedure
    parse arg what, result
    if result \= '0' then do
        say 'PXK_' || what || ':' result
        exit 1
    end
    return

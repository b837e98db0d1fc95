/* thumbnails.rexx: a thumbnail of every JPEG file of a folder, at most
 * SIZE pixels on its longer side (default 200), written as JPEG into the
 * output folder:
 *
 *   regina ./thumbnails.rexx photos thumbs [size]
 *
 * Each photo is read the way up a viewer shows it (orient=auto), in sRGB
 * colours (colour=srgb converts from the photo's own colour profile, if it
 * has one) and as true colour (bpp=24), at 1/2, 1/4 or 1/8 of its size
 * where that still leaves at least twice the thumbnail's size (the option
 * shrink=, which the JPEG decoder does at a fraction of the cost of a full
 * decode), and then scaled to the thumbnail with lanczos. The output
 * folder is made if it is not there. Prints one line per file; a file that
 * cannot be read is named with the reason and left out, and the script
 * then ends with status 1. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg folder outdir size .
if folder = '' | outdir = '' then do
    say 'usage: regina ./thumbnails.rexx photos thumbs [size]'
    exit 2
end
if size = '' then size = 200
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

address system 'mkdir -p' quote(outdir)
if rc \= 0 then do
    say 'cannot make' outdir
    exit 1
end
address system 'find' quote(folder) '-maxdepth 1 -type f -printf "%f\n" | LC_ALL=C sort' with output stem names.
failed = 0
do i = 1 to names.0
    name = names.i
    lower = translate(name, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
    if right(lower, 4) \= '.jpg' & right(lower, 5) \= '.jpeg' then iterate
    file = folder || '/' || name
    r = thumbnail(file, outdir || '/' || name, name)
    if r \= '0' then do
        say name': left out:' r
        failed = failed + 1
    end
end
exit failed > 0

/* One photo to its thumbnail: '0', or what went wrong. */
thumbnail: procedure expose size
    parse arg file, target, name
    upright = 'orient=auto colour=srgb bpp=24'
    r = PXK_FileHeader(file, upright, 'full')
    if r \= '0' then return r
    longer = max(full.width, full.height)
    shrink = 1
    do while shrink < 8 & longer % (shrink * 2) >= 2 * size
        shrink = shrink * 2
    end
    options = upright 'shrink=' || shrink
    r = PXK_FileHeader(file, options, 'img')
    if r = '0' then r = PXK_FilePalette(file, options, 'pal')
    if r = '0' then r = PXK_FileData(file, options, 'pixels')
    if r \= '0' then return r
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
        r = PXK_Scale(algorithm, 'img', 'pal', 'pixels', 'box')
        if r \= '0' then return r
    end
    r = PXK_FileWrite(target, 'quality=85', 'img', 'pal', 'pixels', 'jpg')
    if r \= '0' then return r
    say name full.width'x'full.height '-> read at 1/'shrink read '->' img.width'x'img.height
    return '0'

quote: procedure
    return "'"changestr("'", arg(1), "'\''")"'"

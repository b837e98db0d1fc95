/* Draws the picture of the seven scaling algorithms side by side: the top
 * row enlarges a 48x48 test picture four times to 192x192, the bottom row
 * reduces a 384x384 ring pattern to 96x96 (shown at twice its size by
 * "simple", so its pixels stay visible). Everything, the labels included,
 * is made with the REXX image functions; the picture is written as PNG.
 *
 *   LD_LIBRARY_PATH=build/lib regina ./scaling_picture.rexx [output.png]
 *
 * Without an argument the picture goes to docs/scaling.png. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg output
if output = '' then do
    parse source . . me
    output = left(me, lastpos('/', me)) || '../../docs/scaling.png'
end
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

call check 'PXK_ScaleAlgorithms', PXK_ScaleAlgorithms('alg')
tile = 192
gap = 8
white = 'FFFFFF'x

/* Pixel rows are stored bottom row first, blue, green, red. */
small = draw_small(48)
big = draw_rings(384)

/* The tiles, kept as stems of top-down rows: top.a.y and bottom.a.y. */
do a = 1 to alg.0
    name = alg.a.algorithm
    call load_image 48, small
    call scale name, tile, tile
    call keep_rows 'top.' || a || '.'
    call load_image 384, big
    call scale name, tile % 2, tile % 2
    call scale 'simple', tile, tile
    call keep_rows 'bottom.' || a || '.'
end

/* The canvas, top-down: margin, labels, enlarged row, gap, reduced row, margin. */
width = gap + alg.0 * tile + (alg.0 - 1) * gap + gap
margin = copies(white, width)
rows = 0
call add_rows gap, margin
do y = 1 to 20
    line = copies(white, gap)
    do a = 1 to alg.0
        line = line || label_row(translate(alg.a.algorithm), y, tile)
        if a < alg.0 then line = line || copies(white, gap)
    end
    call add_row line || copies(white, gap)
end
do y = 0 to tile - 1
    call add_row tile_row('top.', y)
end
call add_rows gap, margin
do y = 0 to tile - 1
    call add_row tile_row('bottom.', y)
end
call add_rows gap, margin

pixels = ''
do y = rows to 1 by -1
    pixels = pixels || canvas.y
end
hdr.width = width; hdr.height = rows; hdr.bpp = 24
pal.0 = 0
call check 'PXK_FileWrite', PXK_FileWrite(output, 'level=9', 'hdr', 'pal', 'pixels')
say 'wrote' output '(' || width || 'x' || rows || ')'
exit 0

check: procedure
    parse arg what, result
    if result \= '0' then do
        say what || ':' result
        exit 1
    end
    return

/* The current image (hdr., pal., img) scaled in place. */
scale:
    parse arg scale_name, size.width, size.height
    call check 'PXK_Scale' scale_name, PXK_Scale(scale_name, 'hdr', 'pal', 'img', 'size')
    return

load_image:
    parse arg load_size, img
    hdr.width = load_size; hdr.height = load_size; hdr.bpp = 24
    pal.0 = 0
    return

/* Copies the current image's rows, top-down, into the stem named by arg(1). */
keep_rows:
    parse arg keep_stem
    keep_stride = hdr.width * 3
    do keep_y = 0 to hdr.height - 1
        keep_tail = hdr.height - 1 - keep_y
        call value keep_stem || keep_tail, substr(img, keep_y * keep_stride + 1, keep_stride)
    end
    return

tile_row:
    parse arg row_stem, row_y
    row_line = copies(white, gap)
    do row_a = 1 to alg.0
        row_line = row_line || value(row_stem || row_a || '.' || row_y)
        if row_a < alg.0 then row_line = row_line || copies(white, gap)
    end
    return row_line || copies(white, gap)

add_row:
    rows = rows + 1
    canvas.rows = arg(1)
    return

add_rows:
    do arg(1)
        call add_row arg(2)
    end
    return

/* A 48x48 picture with a gradient, a disk, a diagonal, a checkerboard and a
 * thin line: edges of every direction for the enlargement. Bottom row first. */
draw_small: procedure
    parse arg n
    data = ''
    do y = n - 1 to 0 by -1
        line = ''
        do x = 0 to n - 1
            r = x * 5; g = y * 5; b = 140
            if (x - 27) ** 2 + (y - 22) ** 2 < 150 then do; r = 220; g = 30; b = 40; end
            if abs(x - y) < 1 then do; r = 0; g = 0; b = 0; end
            if x < 12 & y < 12 then if (x % 2 + y % 2) // 2 = 0 then do; r = 255; g = 255; b = 255; end
                                                              else do; r = 0; g = 0; b = 0; end
            if y = 40 & x > 4 & x < 44 then do; r = 255; g = 255; b = 255; end
            line = line || d2c(b) || d2c(g) || d2c(r)
        end
        data = data || line
    end
    return data

/* Rings whose width shrinks from the centre outwards, so that reducing
 * them shows how each algorithm treats detail finer than its new pixels. */
draw_rings: procedure
    parse arg n
    data = ''
    black = '201010'x
    light = 'F0F0FF'x
    c = n % 2
    do y = n - 1 to 0 by -1
        line = ''
        dy2 = (y - c) ** 2
        do x = 0 to n - 1
            if ((x - c) ** 2 + dy2) // 3072 < 1536 then line = line || black
            else line = line || light
        end
        data = data || line
    end
    return data

/* Row y (1..20) of a label: the text in a 5x7 font at twice its size,
 * centred in `w` pixels, black on white. */
label_row: procedure expose white
    parse arg text, y, w
    glyph_row = (y - 3) % 2 + 1
    black = '000000'x
    line = ''
    if y >= 3 & y <= 16 then do
        do i = 1 to length(text)
            bits = word(glyph(substr(text, i, 1)), glyph_row)
            do b = 1 to 5
                if substr(bits, b, 1) = '#' then line = line || black || black
                else line = line || white || white
            end
            line = line || white || white
        end
    end
    used = length(line) % 3
    pad = (w - used) % 2
    return copies(white, pad) || line || copies(white, w - used - pad)

glyph: procedure
    select
        when arg(1) = 'A' then return '.###. #...# #...# ##### #...# #...# #...#'
        when arg(1) = 'B' then return '####. #...# #...# ####. #...# #...# ####.'
        when arg(1) = 'C' then return '.###. #...# #.... #.... #.... #...# .###.'
        when arg(1) = 'E' then return '##### #.... #.... ####. #.... #.... #####'
        when arg(1) = 'G' then return '.###. #...# #.... #.### #...# #...# .###.'
        when arg(1) = 'H' then return '#...# #...# #...# ##### #...# #...# #...#'
        when arg(1) = 'I' then return '.###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.'
        when arg(1) = 'L' then return '#.... #.... #.... #.... #.... #.... #####'
        when arg(1) = 'M' then return '#...# ##.## #.#.# #.#.# #...# #...# #...#'
        when arg(1) = 'N' then return '#...# ##..# #.#.# #..## #...# #...# #...#'
        when arg(1) = 'O' then return '.###. #...# #...# #...# #...# #...# .###.'
        when arg(1) = 'P' then return '####. #...# #...# ####. #.... #.... #....'
        when arg(1) = 'R' then return '####. #...# #...# ####. #.#.. #..#. #...#'
        when arg(1) = 'S' then return '.#### #.... #.... .###. ....# ....# ####.'
        when arg(1) = 'T' then return '##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..'
        when arg(1) = 'Z' then return '##### ....# ...#. ..#.. .#... #.... #####'
        otherwise return '..... ..... ..... ..... ..... ..... .....'
    end

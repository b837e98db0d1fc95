/* Worked examples of PXK_Scale through the shared library as a script
 * loads it. Each case: algorithm, source row, new width, expected row
 * (values of an 8 bpp image with the identity grey palette, four rows
 * alike). */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

cases = 0
call add 'nearestneighbor', '0 100 200 50', 2, '50 150'
call add 'nearestneighbor', '10 20', 4, '10 10 20 20'
call add 'nearestneighbor', '10 20 30', 2, '6 33'
call add 'bilinear', '0 90 180', 6, '0 45 90 135 180 180'
call add 'bilinear', '0 60 120 180 240 255', 3, '30 120 228'
call add 'bell', '0 0 255 0 0', 5, '0 31 191 31 0'
call add 'lanczos', '100 100 100 100', 4, '100 100 100 100'
call add 'simple', '0 1 2', 7, '0 0 0 1 1 2 2'
call add 'simple', '0 1 2 3 4 5 6', 3, '0 2 4'
call add 'Bilinear', '1 2', 2, 'ERROR: Invalid algorithm'

failures = 0
do c = 1 to cases
    got = scale_row(case.c.algorithm, case.c.row, case.c.width)
    if got \= case.c.expected then do
        say 'case' c '(' || case.c.algorithm case.c.row '->' case.c.width || '):' got '<>' case.c.expected
        failures = failures + 1
    end
end
if failures > 0 then exit 1
say cases 'cases passed'
exit 0

add:
    cases = cases + 1
    parse arg case.cases.algorithm, case.cases.row, case.cases.width, case.cases.expected
    return

/* Scales a 4-row image of `row` to `width` columns; answers the first
 * stored row as numbers, or the error text. */
scale_row: procedure
    parse arg algorithm, row, width
    n = words(row)
    stride = (n + 3) % 4 * 4
    line = ''
    do i = 1 to n
        line = line || d2c(word(row, i))
    end
    line = left(line, stride, '00'x)
    pix = copies(line, 4)
    hdr.width = n; hdr.height = 4; hdr.bpp = 8
    pal.0 = 256
    do i = 1 to 256
        pal.i.red = i - 1; pal.i.green = i - 1; pal.i.blue = i - 1
    end
    size.width = width; size.height = 4
    r = PXK_Scale(algorithm, 'hdr', 'pal', 'pix', 'size')
    if r \= '0' then return r
    if hdr.width \= width | hdr.bpp \= 8 | pal.0 \= 256 then return 'header' hdr.width hdr.bpp pal.0
    out = ''
    do i = 1 to width
        out = out c2d(substr(pix, i, 1))
    end
    return strip(out)

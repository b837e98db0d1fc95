/* Reads real image files of every type the codec has, made by ImageMagick,
 * into REXX variables, and compares their pixels with ImageMagick's own
 * decoding; writes each image to every type that can hold its depth, and
 * checks the written file with both readers. Also: image counts of a
 * 3-page TIFF and a 4-frame GIF, and the camera samples when present. */
options NOEXT_COMMANDS_AS_FUNCS
signal on novalue
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs

/* ImageMagick runs without the sanitizer runtime that the sanitizer build
 * preloads into regina. */
im = 'env -u LD_PRELOAD /usr/bin/convert-im6.q16 -limit thread 1'
address system 'mktemp -d' with output stem tmp.
if rc \= 0 | tmp.0 \= 1 then call fail 'mktemp'
dir = tmp.1
failures = 0
checks = 0

/* Sources: file, ImageMagick arguments, depth pxk should report. The rose
 * is ImageMagick's built-in 70x46 photograph (rows of 210 bytes need
 * padding); the 13x7 gradients cover the other depths. */
src.0 = 0
call source 'rose24.png', 'rose: PNG24:', 24
call source 'rose24.bmp', 'rose: BMP3:', 24
call source 'rose24.tif', 'rose: -compress lzw', 24
call source 'rose24.ppm', 'rose:', 24
call source 'rose24.jpg', 'rose: -quality 90', 24
call source 'rose24.webp', 'rose: -define webp:lossless=true', 24
call source 'rose8.gif', 'rose: -colors 200', 8
call source 'rose8.png', 'rose: -colors 200 PNG8:', 8
call source 'rose8.bmp', 'rose: -colors 200 -type palette BMP3:', 8
call source 'grey8.pgm', 'rose: -colorspace gray', 8
call source 'grey8.jpg', 'rose: -colorspace gray -type grayscale', 8
call source 'grad4.png', '-size 13x7 gradient:red-blue -colors 16 -define png:bit-depth=4 PNG8:', 4
call source 'grad4.bmp', '-size 13x7 gradient:red-blue -colors 16 BMP3:', 4
call source 'grad4.tif', '-size 13x7 gradient:red-blue -colors 16 -type palette -depth 4', 4
call source 'mono1.bmp', 'rose: -monochrome BMP3:', 1
call source 'mono1.pbm', 'rose: -monochrome', 1
call source 'mono1.png', 'rose: -monochrome -type bilevel', 1
call source 'mono1.tif', 'rose: -monochrome -compress group4', 1
call source 'alpha32.png', '-size 13x7 gradient:#ff000040-#00ff00ff PNG32:', 32
call source 'alpha32.webp', '-size 13x7 gradient:#ff000040-#00ff00ff -define webp:lossless=true', 32
call source 'deep48.png', '-size 13x7 gradient:#102030-#f0e0d0 -depth 16 PNG48:', 48
call source 'deep48.tif', '-size 13x7 gradient:#102030-#f0e0d0 -depth 16', 48
call source 'deep64.png', '-size 13x7 gradient:#ff000040-#0000ffff -depth 16 PNG64:', 64

/* Every writable target type, by its first extension. */
if PXK_Types('types') \= '0' then call fail 'PXK_Types'
do t = 1 to types.0
  firstext.t = word(translate(types.t.extensions, ' ', ','), 1)
end

do s = 1 to src.0
  file = dir'/'src.s.name
  /* A trailing "FORMAT:" word of the arguments goes in front of the name. */
  imargs = src.s.args; prefix = ''
  if words(imargs) > 1 & right(word(imargs, words(imargs)), 1) = ':' then do
    prefix = word(imargs, words(imargs))
    imargs = subword(imargs, 1, words(imargs) - 1)
  end
  address system im imargs prefix || file
  if rc \= 0 then call fail 'ImageMagick could not make' src.s.name
  drop img. pal. data
  call expect PXK_FileHeader(file, '', 'img'), '0', 'header of' src.s.name
  call expect img.bpp, src.s.bpp, 'depth of' src.s.name
  call expect PXK_FilePalette(file, '', 'pal.'), '0', 'palette of' src.s.name
  call expect PXK_FileData(file, '', 'data'), '0', 'data of' src.s.name
  call expect length(data), rowbytes(img.width, img.bpp) * img.height, 'data size of' src.s.name
  ours = canonical()
  tolerance = 'exact'
  if lossy(src.s.name) then tolerance = 'max 2'
  call same ours, oracle(file, img.bpp), tolerance, 'pixels of' src.s.name

  /* Write the image as read to every type that can write its depth. */
  do t = 1 to types.0
    ext = firstext.t
    if PXK_IsBppSupported(ext, img.bpp, 'w') \= '1' then iterate
    out = dir'/out-'src.s.name'.'ext
    options = ''
    if wordpos(ext, 'webp heic avif jxl') > 0 then options = 'lossless=yes'
    call expect PXK_FileWrite(out, options, 'img', 'pal', 'data'), '0', 'writing' src.s.name 'as' ext
    saved.width = img.width; saved.height = img.height; saved.bpp = img.bpp
    drop img. pal. data
    call expect PXK_FileHeader(out, '', 'img'), '0', 'header of' out
    call expect PXK_FilePalette(out, '', 'pal'), '0', 'palette of' out
    call expect PXK_FileData(out, '', 'data'), '0', 'data of' out
    call expect img.width img.height, saved.width saved.height, 'size of' out
    back = canonical()
    tolerance = 'exact'
    if lossy(out) then tolerance = 'mean 6'
    /* HEIF and AVIF keep 10 and 12 bits of a 16-bit sample. */
    if img.bpp >= 48 & wordpos(ext, 'heic avif') > 0 then tolerance = 'deep 40'
    call same back, ours, tolerance, 'pixels of' out 'read back'
    /* heif-convert widens 10-bit samples coarser than we do (a third of an
     * 8-bit unit at most). */
    if img.bpp >= 48 & ext = 'heic' then tolerance = 'deep 100'
    call same oracle(out, img.bpp), ours, tolerance, 'pixels of' out 'by ImageMagick'
    /* The next target starts from the source again. */
    drop img. pal. data
    call PXK_FileHeader file, '', 'img'
    call PXK_FilePalette file, '', 'pal'
    call PXK_FileData file, '', 'data'
  end
end

/* Image counts. */
address system im '-size 8x8 xc:red xc:green xc:blue -depth 8' dir'/pages.tif'
address system im '-size 8x8 xc:red xc:green xc:blue xc:white' dir'/frames.gif'
call expect PXK_FilePages(dir'/pages.tif'), '3', 'pages of a 3-page TIFF'
call expect PXK_FilePages(dir'/frames.gif'), '4', 'frames of a 4-frame GIF'
call expect PXK_FilePages(dir'/rose24.png'), '1', 'pages of a PNG'
address system 'cp' dir'/pages.tif' dir'/pages.bin'
call expect PXK_FilePages(dir'/pages.bin', 'tiff'), '3', 'pages with the type named'
drop img. pal. data
call expect PXK_FileHeader(dir'/pages.tif', 'index=2', 'img'), '0', 'header of page 3'
call expect PXK_FilePalette(dir'/pages.tif', 'index=2', 'pal'), '0', 'palette of page 3'
call expect PXK_FileData(dir'/pages.tif', 'index=2', 'data'), '0', 'data of page 3'
call same canonical(), oracle(dir'/pages.tif[2]', img.bpp), 'exact', 'pixels of page 3'
call expect c2x(left(canonical(), 4)), '0000FFFF', 'page 3 is blue'

/* The camera samples, when present: every JPEG and TIFF reads as
 * ImageMagick reads it; the raw files read or fail cleanly. */
samples = value('SAMPLES_DIR', , 'ENVIRONMENT')
if samples \= '' then do
  /* Files under 1 MB: the camera-sized ones add time, not coverage. */
  address system 'find' samples'/jpeg' samples'/tiff' samples'/nef -size -1000k',
    "\( -name '*.jpg' -o -name '*.tif*' -o -name '*.nef' \) 2>/dev/null | sort" with output stem smp.
  do i = 1 to smp.0
    file = smp.i
    drop img. pal. data
    r = PXK_FileHeader(file, '', 'img')
    if right(file, 4) = '.nef' then do
      call expect left(r, 5) = 'ERROR' | r = '0', 1, 'clean answer for' file
      iterate
    end
    call expect r, '0', 'header of' file
    address system "env -u LD_PRELOAD /usr/bin/identify-im6.q16 -format '%w %h' '"file"[0]' 2>/dev/null" with output stem size.
    call expect img.width img.height, size.1, 'size of' file
    call expect PXK_FilePalette(file, '', 'pal'), '0', 'palette of' file
    call expect PXK_FileData(file, '', 'data'), '0', 'data of' file
    call expect length(data), rowbytes(img.width, img.bpp) * img.height, 'data size of' file
    /* Camera-sized pictures are too large to compare in REXX: the pixels
     * as read go out through our PNG writer (checked above) and
     * ImageMagick compares them with its own reading of the sample. */
    copy = dir'/sample.png'
    call expect PXK_FileWrite(copy, '', 'img', 'pal', 'data'), '0', 'copy of' file
    address system "env -u LD_PRELOAD /usr/bin/compare-im6.q16 -metric PAE '"file"[0]'" copy "null: 2>&1",
      with output stem cmp.
    /* The metric line ("1285 (0.0196078)") among the reader's warnings. */
    last = 0
    do k = 1 to cmp.0
      if datatype(word(cmp.k, 1), 'N') & pos('(', cmp.k) > 0 then last = k
    end
    peak = 'none'
    if last > 0 then parse var cmp.last . '(' peak ')'
    limit = 0
    if lossy(file) then limit = 2 / 255
    call expect datatype(peak, 'N') & peak <= limit, 1, 'pixels of' file '(peak error' peak')'
  end
end

address system 'rm -rf' dir
say checks 'checks,' failures 'failures'
exit failures > 0

/* ------------------------------------------------------------------ */

source: procedure expose src.
  n = src.0 + 1
  src.n.name = arg(1); src.n.args = arg(2); src.n.bpp = arg(3)
  src.0 = n
  return

/* JPEG is the one lossy type here: WebP is made and written lossless. */
lossy: procedure
  parse arg name
  return pos('.jpg', name) > 0

rowbytes: procedure
  return (arg(1) * arg(2) + 31) % 32 * 4

/* The image in img./pal./data as RGBA, top row first, 8 bits a channel
 * (16, little-endian, for depths 48 and 64). */
canonical: procedure expose img. pal. data
  w = img.width; h = img.height; bpp = img.bpp
  stride = rowbytes(w, bpp)
  if bpp <= 8 then do i = 0 to 2 ** bpp - 1
    k = i + 1
    if k <= pal.0 then lut.i = d2c(pal.k.red) || d2c(pal.k.green) || d2c(pal.k.blue) || 'FF'x
    else lut.i = '000000FF'x
  end
  out = ''
  do y = h - 1 to 0 by -1 /* rows are stored bottom row first */
    row = substr(data, y * stride + 1, stride)
    select
      when bpp <= 8 then do
        bits = x2b(c2x(row))
        do x = 0 to w - 1
          i = x2d(b2x(substr(bits, x * bpp + 1, bpp)))
          out = out || lut.i
        end
      end
      when bpp = 24 then do x = 0 to w - 1
        out = out || reverse(substr(row, x * 3 + 1, 3)) || 'FF'x
      end
      when bpp = 32 then do x = 0 to w - 1
        px = substr(row, x * 4 + 1, 4)
        out = out || reverse(left(px, 3)) || right(px, 1)
      end
      when bpp = 48 then do x = 0 to w - 1
        px = substr(row, x * 6 + 1, 6)
        out = out || substr(px, 5, 2) || substr(px, 3, 2) || substr(px, 1, 2) || 'FFFF'x
      end
      when bpp = 64 then do x = 0 to w - 1
        px = substr(row, x * 8 + 1, 8)
        out = out || substr(px, 5, 2) || substr(px, 3, 2) || substr(px, 1, 2) || substr(px, 7, 2)
      end
    end
  end
  return out

/* ImageMagick's decoding of `file` in the same form. ImageMagick has no
 * JPEG XL here, its TGA coder stores and reads rows upside down, and its
 * HEIF coder misreads pictures coded as RGB (lossless): djxl, Pillow,
 * heif-convert and avifdec decode those to a PNG first. */
oracle: procedure expose dir im
  parse arg file, bpp
  raw = dir'/oracle.rgba'
  ref = dir'/oracle.png'
  if right(file, 4) = '.jxl' then do
    address system 'djxl' "'"file"'" ref '--quiet'
    file = ref
  end
  if right(file, 5) = '.heic' then do
    address system 'heif-convert' "'"file"'" ref '>/dev/null'
    file = ref
  end
  if right(file, 5) = '.avif' then do
    address system 'avifdec -d 16' "'"file"'" ref '>/dev/null'
    file = ref
  end
  if right(file, 4) = '.tga' then do
    address system '/usr/bin/python3 -c "import sys; from PIL import Image;',
      'Image.open(sys.argv[1]).save(sys.argv[2])"' "'"file"'" ref
    file = ref
  end
  depth = 8
  if bpp >= 48 then depth = 16
  address system im "'"file"'" '-alpha set -depth' depth '-endian LSB rgba:'raw '2>/dev/null'
  if rc \= 0 then return 'ImageMagick failed on' file
  pixels = charin(raw, 1, chars(raw))
  call stream raw, 'c', 'close'
  address system 'rm -f' raw
  return pixels

/* Compares two canonical images: 'exact', or per channel byte 'max N'
 * (two decoders of one lossy file) or 'mean N' (a lossy encoding), or per
 * 16-bit little-endian sample 'deep N' (a coding of fewer bits). */
same: procedure expose checks failures
  parse arg a, b, tolerance, what
  checks = checks + 1
  if a == b then return
  if tolerance \= 'exact' & length(a) = length(b) & length(a) > 0 then do
    parse var tolerance kind limit
    worst = 0; total = 0
    size = 1
    if kind = 'deep' then size = 2
    do i = 1 to length(a) by size
      d = abs(c2d(reverse(substr(a, i, size))) - c2d(reverse(substr(b, i, size))))
      total = total + d
      if d > worst then worst = d
    end
    mean = total / length(a)
    if kind = 'max' & worst <= limit then return
    if kind = 'mean' & mean <= limit then return
    if kind = 'deep' & worst <= limit then return
    say 'FAIL:' what '(largest difference' worst', mean' format(mean, , 2)')'
  end
  else say 'FAIL:' what '(lengths' length(a) length(b)')'
  failures = failures + 1
  return

expect: procedure expose checks failures
  parse arg got, wanted, what
  checks = checks + 1
  if got == wanted then return
  say 'FAIL:' what': got "'got'", expected "'wanted'"'
  failures = failures + 1
  return

fail:
  say 'FAIL:' arg(1)
  exit 1

novalue:
  say 'FAIL: no value for' condition('D') 'at line' sigl
  exit 1

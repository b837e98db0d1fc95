/* PXK_FileWrite and the readers against the real codec when things go
 * wrong: a codec failure while writing leaves no file, and an existing
 * file as it was; a refused depth creates none, and hostile files give error texts, never a crash, and
 * set no variable. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
failures = 0
address system 'mktemp -d' with output stem tmp.
if rc \= 0 then exit 1
dir = tmp.1

h.width = 5; h.height = 3; h.bpp = 24; p.0 = 0
d = copies('0102030405060708090A0B0C0D0E0F10'x, 3)

/* The codec refuses the option after the file was created: removed. */
out = dir'/bad-option.png'
r = PXK_FileWrite(out, 'level=99', 'h', 'p', 'd')
call check left(r, 7) == 'ERROR: ' & r \== 'ERROR: Colour depth is not supported', 'codec error for a bad option:' r
call check \exists(out), 'file left after a failed write'

/* An existing file survives a failed write whole: the codec writes
 * beside it and replaces it only with a complete file. Through a link,
 * the link and its target both stay. */
call check PXK_FileWrite(dir'/keep.png', '', 'h', 'p', 'd') == '0', 'writing keep.png failed'
keep = charin(dir'/keep.png', 1, chars(dir'/keep.png')); call stream dir'/keep.png', 'c', 'close'
address system 'ln -s keep.png' dir'/keeplink.png'
do t = 1 to 2
  if t = 1 then out = dir'/keep.png'
  else out = dir'/keeplink.png'
  r = PXK_FileWrite(out, 'levl=9', 'h', 'p', 'd')
  call check left(r, 7) == 'ERROR: ', 'misspelt option accepted for' out':' r
  call check exists(dir'/keep.png'), 'existing file removed by a failed write to' out
  now = charin(dir'/keep.png', 1, length(keep) + 1); call stream dir'/keep.png', 'c', 'close'
  call check now == keep, 'existing file changed by a failed write to' out
end
address system 'test -L' dir'/keeplink.png'
call check rc = 0, 'link removed by a failed write'
/* (Counted by the shell: Regina's output stem copies overlapping bytes
 * for some lines, which the sanitizer build reports.) */
address system 'test "$(ls -A' dir '| wc -l)" -eq 2'
call check rc = 0, 'files left beside keep.png'


/* Only a file is removed: a named pipe (or a device such as /dev/null)
 * that the codec failed to write to stays where it is. */
out = dir'/pipe.png'
address system 'mkfifo' out
r = PXK_FileWrite(out, 'level=99', 'h', 'p', 'd')
call check left(r, 7) == 'ERROR: ', 'codec error on a pipe:' r
address system 'test -p' out
call check rc = 0, 'named pipe removed after a failed write'
address system 'ln -s pipe.png' dir'/link.png'
r = PXK_FileWrite(dir'/link.png', 'level=99', 'h', 'p', 'd')
address system 'test -L' dir'/link.png'
call check rc = 0, 'link to a named pipe removed after a failed write'

/* An existing file is not touched when the depth is refused. */
out = dir'/keep.gif'
call charout out, 'old contents'; call stream out, 'c', 'close'
r = PXK_FileWrite(out, '', 'h', 'p', 'd')
call check r == 'ERROR: Colour depth is not supported', 'GIF at 24 bpp:' r
call check charin(out, 1, 20) == 'old contents', 'existing file changed'
call stream out, 'c', 'close'
r = PXK_FileWrite(dir'/new.png', '', 'h', 'p', 'd', 'gif')
call check r == 'ERROR: Colour depth is not supported', 'named type decides:' r
call check \exists(dir'/new.png'), 'file created for a refused depth'
h.bpp = 16; d16 = left(d, 36)
r = PXK_FileWrite(dir'/deep.tif', '', 'h', 'p', 'd16')
call check r == 'ERROR: Colour depth is not supported', '16 bpp:' r
call check \exists(dir'/deep.tif'), 'file created for 16 bpp'
h.bpp = 24
call check PXK_FileWrite(dir'/fine.png', '', 'h', 'p', 'd') == '0', 'a good write failed'

/* Hostile files. */
call make 'empty.png', ''
call make 'text.bmp', 'this is not a bitmap at all'
call make 'junk.tif', 'II*'||'00'x||'FFFFFF7F'x||copies('00'x, 32)
call make 'junk.gif', 'GIF89a'||'FFFFFFFF'x||copies('AB'x, 40)
call make 'huge.bmp', 'BM'||copies('00'x, 8)||'36000000'x||'28000000'x||'FFFFFF7F'x||'FFFFFF7F'x||'01001800'x||copies('00'x, 24)
fine = charin(dir'/fine.png', 1, chars(dir'/fine.png')); call stream dir'/fine.png', 'c', 'close'
call make 'cut.png', left(fine, length(fine) % 2)
call make 'pnm.ppm', 'P6 99999 99999 255'||'0a'x||'abc'
call make 'jpegstart.jpg', 'FFD8FFE0'x||copies('00'x, 20)
hostile = 'empty.png text.bmp junk.tif junk.gif huge.bmp cut.png pnm.ppm jpegstart.jpg'
do i = 1 to words(hostile)
  f = dir'/'word(hostile, i)
  drop v. w
  do fn = 1 to 3
    select
      when fn = 1 then r = PXK_FileHeader(f, '', 'v')
      when fn = 2 then r = PXK_FilePalette(f, '', 'v')
      otherwise r = PXK_FileData(f, '', 'w')
    end
    call check left(r, 6) == 'ERROR:', word(hostile, i) 'function' fn 'answered' r
    call check symbol('V.0') == 'LIT' & symbol('V.WIDTH') == 'LIT' & symbol('W') == 'LIT',,
               word(hostile, i) 'set variables'
  end
  r = PXK_FilePages(f)
  call check datatype(r, 'W') | left(r, 6) == 'ERROR:', word(hostile, i) 'pages answered' r
end

address system 'rm -rf' dir
if failures > 0 then exit 1
say 'write_errors: all checks passed'
exit 0

make: procedure expose dir
  f = dir'/'arg(1)
  call charout f, arg(2); call stream f, 'c', 'close'
  return

exists: procedure
  return stream(arg(1), 'c', 'query exists') \== ''

check: procedure expose failures
  if arg(1) then return
  say 'FAIL:' arg(2)
  failures = failures + 1
  return

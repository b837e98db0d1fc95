/* Every function of the core once, on success and failure paths, for a run
 * under valgrind: the test passes when nothing is lost and no invalid
 * access is reported. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
address system 'mktemp -d' with output stem tmp.
dir = tmp.1
src = '../../examples/data/pxkfuncs-rose.png'
r = PXK_Version() PXK_VersionRexx() PXK_Types('t') PXK_FileType(src, 'ft') PXK_FilePages(src),
    PXK_IsBppSupported('png', 8, 'w') PXK_FileHeader(src, '', 'h') PXK_FilePalette(src, '', 'p'),
    PXK_FileData(src, '', 'd')
if subword(r, 3) \== '0 0 1 1 0 0 0' then do
  say 'unexpected:' r
  exit 1
end
/* Every type that can take the depth, then the error paths. */
do i = 1 to t.0
  ext = word(translate(t.i.extensions, ' ', ','), 1)
  if PXK_IsBppSupported(ext, h.bpp, 'w') then call PXK_FileWrite dir'/copy.'ext, '', 'h', 'p', 'd'
end
call PXK_FileWrite dir'/bad.png', 'level=99', 'h', 'p', 'd'
call PXK_FileWrite dir'/deep.gif', '', 'h', 'p', 'd' || 'x'
call PXK_FileWrite dir'/x.zzz', '', 'h', 'p', 'd'
call PXK_FileHeader dir'/missing.png', '', 'x'
call charout dir'/junk.png', copies('junk', 50); call stream dir'/junk.png', 'c', 'close'
call PXK_FileData dir'/junk.png', '', 'x'
call PXK_FilePages dir'/junk.png'
call PXK_DropFuncs
address system 'rm -rf' dir
say 'leaks: done'
exit 0

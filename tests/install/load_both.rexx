/* load_both.rexx: loads both REXX modules the way a user's script does,
   by module name only, and uses one function of each. Exit 0 only when
   both load and answer. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg image
status = 0
if RxFuncAdd('PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs') <> 0 then do
  say 'cannot load pxkfuncs (RxFuncAdd answered 40: libpxkfuncs.so not found)'
  exit 1
end
call PXK_LoadFuncs
pages = PXK_FilePages(image)
if PXK_FileHeader(image, '', 'img') <> 0 | pages <> 1 then do
  say 'pxkfuncs: cannot read' image '('pages')'
  status = 1
end
else say 'pxkfuncs' PXK_VersionRexx() 'read' img.width'x'img.height'x'img.bpp
if RxFuncAdd('FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs') <> 0 then do
  say 'cannot load xferlib (RxFuncAdd answered 40: libxferlib.so not found)'
  exit 1
end
call FtpLoadFuncs 'quiet'
call FtpVersion 'v'
if v <> '2.1' then do
  say 'xferlib: FtpVersion gave' v
  status = 1
end
else say 'xferlib' v
exit status

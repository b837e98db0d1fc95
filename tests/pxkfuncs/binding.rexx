/* Loading and dropping the set through the real library, as scripts do. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
failures = 0

/* An argument makes the call incorrect and registers nothing. */
signal on syntax name loaded_with_argument
call PXK_LoadFuncs 1
say 'FAIL: PXK_LoadFuncs(1) was accepted'
exit 1
loaded_with_argument:
signal off syntax
if rc \= 40 then call fail 'PXK_LoadFuncs(1) raised error' rc 'instead of 40'
if RxFuncQuery('PXK_FileWrite') = 0 then call fail 'PXK_LoadFuncs(1) registered functions'

if PXK_LoadFuncs() \== '' then call fail 'first PXK_LoadFuncs() answered a value'
if PXK_LoadFuncs() \== '' then call fail 'second PXK_LoadFuncs() answered a value'
names = 'PXK_LoadFuncs PXK_DropFuncs PXK_Version PXK_VersionRexx PXK_Types PXK_IsBppSupported',
        'PXK_FilePages PXK_FileType PXK_FileHeader PXK_FilePalette PXK_FileData PXK_FileWrite',
        'PXK_ScaleAlgorithms PXK_ScaleIsSupported PXK_Scale PXK_Reflect PXK_Rotate PXK_PaletteDataTo24bpp'
do i = 1 to words(names)
  if RxFuncQuery(word(names, i)) \= 0 then call fail word(names, i) 'is not registered'
end
/* Each registration reaches its entry point: seven arguments are wrong
 * for every function, so a found entry answers error 40 (a missing one
 * would be error 43). */
do i = 1 to words(names)
  outcome = call_with_seven(word(names, i))
  if outcome \= 40 then call fail word(names, i) 'with seven arguments:' outcome
end
/* Names match without regard to case. */
if pxk_versionrexx() \== '1.11' then call fail 'PXK_VersionRexx answered' pxk_versionrexx()

if PXK_DropFuncs() \== '' then call fail 'PXK_DropFuncs() answered a value'
do i = 1 to words(names)
  if RxFuncQuery(word(names, i)) = 0 then call fail word(names, i) 'is still registered'
end
if failures > 0 then exit 1
say 'binding: all checks passed'
exit 0

call_with_seven: procedure
  signal on syntax name raised
  interpret 'call' arg(1) '1,2,3,4,5,6,7'
  return 'accepted'
raised:
  return rc

fail:
  say 'FAIL:' arg(1)
  failures = failures + 1
  return

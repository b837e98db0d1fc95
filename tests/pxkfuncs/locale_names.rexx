/* Every image function, called by name in three spellings (as a symbol,
   which the interpreter upper-cases; as a literal in its documented mixed
   case; as a literal in lower case), with the keywords that are compared
   without regard to case (file type, read/write mode) spelled to match,
   must do its own work whatever the locale. (Filter and reflection names
   are compared exactly and stay in lower case.) The test runs under "regina -ltr_TR.UTF-8",
   where the C library's case folding of "i" and "I" is not ASCII's.
   Argument: a work folder. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg work
failures = 0
if work = '' then work = '/tmp'
call RxFuncAdd 'PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs'
call PXK_LoadFuncs
address system 'mkdir -p' work

do s = 1 to 3
  say 'spelling' word('symbol mixed-case lower-case', s)
  call check 'PXK_LoadFuncs' s, named(s, 'PXK_LoadFuncs', ''), ''

  /* A 2 x 2 grey picture with 8 bits per pixel: rows of 4 bytes. */
  drop h. p. d size.
  h.width = 2; h.height = 2; h.bpp = 8
  p.0 = 256
  do i = 1 to 256
    p.i.red = i - 1; p.i.green = i - 1; p.i.blue = i - 1
  end
  d = '10200000'x || '30400000'x
  file = work'/locale's'.bmp'
  bmp = spelled(s, 'Bmp')

  call check 'PXK_FileWrite' s, named(s, 'PXK_FileWrite', "file, '', 'h', 'p', 'd', bmp"), '0'
  call check 'PXK_FilePages' s, named(s, 'PXK_FilePages', "file, bmp"), '1'
  drop ft.
  call check 'PXK_FileType' s, named(s, 'PXK_FileType', "file, 'ft'"), '0'
  call check 'PXK_FileType names bmp' s, wordpos('BMP', translate(translate(ft.extensions, ' ', ','))) > 0, 1
  drop h2.
  call check 'PXK_FileHeader' s, named(s, 'PXK_FileHeader', "file, '', 'h2'"), '0'
  call check 'PXK_FileHeader values' s, h2.width h2.height h2.bpp, '2 2 8'
  drop p2.
  call check 'PXK_FilePalette' s, named(s, 'PXK_FilePalette', "file, '', 'p2'"), '0'
  call check 'PXK_FilePalette values' s, p2.0 > 0 & p2.1.red = 0 & p2.2.green = 1, 1
  drop d2
  call check 'PXK_FileData' s, named(s, 'PXK_FileData', "file, '', 'd2'"), '0'
  call check 'PXK_FileData values' s, c2x(d2), c2x(d)

  call check 'PXK_IsBppSupported' s, named(s, 'PXK_IsBppSupported', "bmp, 8, spelled(s, 'W')"), '1'
  drop t.
  call check 'PXK_Types' s, named(s, 'PXK_Types', "'t'"), '0'
  call check 'PXK_Types count' s, datatype(t.0, 'W') & t.0 > 0, 1
  drop a.
  call check 'PXK_ScaleAlgorithms' s, named(s, 'PXK_ScaleAlgorithms', "'a'"), '0'
  call check 'PXK_ScaleAlgorithms count' s, datatype(a.0, 'W') & a.0 > 1, 1
  bilinear = 'bilinear'
  call check 'PXK_ScaleIsSupported' s, named(s, 'PXK_ScaleIsSupported', "bilinear, 8, 'p'"), '1'
  size.width = 4; size.height = 2
  call check 'PXK_Scale' s, named(s, 'PXK_Scale', "bilinear, 'h', 'p', 'd', 'size'"), '0'
  call check 'PXK_Scale size' s, h.width h.height, '4 2'

  /* Reflecting twice gives the picture back; once, it differs. */
  before = d
  call check 'PXK_Reflect' s, named(s, 'PXK_Reflect', "'horizontal', 'h', 'd'"), '0'
  call check 'PXK_Reflect changed' s, d \== before, 1
  call check 'PXK_Reflect again' s, PXK_Reflect('horizontal', 'h', 'd'), '0'
  call check 'PXK_Reflect back' s, d == before, 1
  call check 'PXK_Rotate' s, named(s, 'PXK_Rotate', "90, 'h', 'd'"), '0'
  call check 'PXK_Rotate size' s, h.width h.height, '2 4'
  call check 'PXK_PaletteDataTo24bpp' s, named(s, 'PXK_PaletteDataTo24bpp', "'h', 'p', 'd'"), '0'
  call check 'PXK_PaletteDataTo24bpp depth' s, h.bpp, '24'

  v = named(s, 'PXK_Version', '')
  r = named(s, 'PXK_VersionRexx', '')
  call check 'PXK_Version and PXK_VersionRexx differ' s, v \== r, 1
  call check 'PXK_Version form' s, verify(v, '0123456789.') = 0 & pos('.', v) > 0, 1
  call check 'PXK_VersionRexx form' s, verify(r, '0123456789.') = 0 & pos('.', r) > 0, 1
  call check 'PXK_VersionRexx is the documented one' s, r, '1.11'

  call check 'PXK_DropFuncs' s, named(s, 'PXK_DropFuncs', ''), ''
  call check 'PXK_DropFuncs withdrew' s, RxFuncQuery('PXK_Version'), 1
  call RxFuncAdd 'PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs'
  call PXK_LoadFuncs
  call check 'loaded again' s, RxFuncQuery('PXK_Version'), 0
end

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'all checks passed'
exit 0

/* The keyword `word` in the case of spelling n: upper, as written, lower. */
spelled: procedure
  parse arg n, word
  if n = 1 then return translate(word)
  if n = 2 then return word
  return translate(word, xrange('a', 'z'), xrange('A', 'Z'))

/* Calls function `name` with the argument text `args` (evaluated in the
   caller's variables) in spelling 1 (symbol), 2 (literal, as written) or
   3 (literal, lower case); answers its result. */
named:
  parse arg named.spelling, named.name, named.args
  select
    when named.spelling = 1 then interpret 'named.result =' named.name'('named.args')'
    when named.spelling = 2 then interpret 'named.result = "'named.name'"('named.args')'
    otherwise interpret 'named.result = "'translate(named.name, xrange('a', 'z'), xrange('A', 'Z'))'"('named.args')'
  end
  return named.result

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

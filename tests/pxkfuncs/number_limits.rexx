/* Numbers at and beyond the limits of int, for every numeric argument of
   the image functions and for the numbers they read from the caller's
   variables (header, size and palette stems). A number is read in the C
   "%i" forms (decimal, 0x hexadecimal, leading-zero octal); one whose value
   does not fit an int is no number, so the call raises error 40 as for any
   other text that is no number. Reading such a value as its remainder
   modulo 2**32 would have turned PXK_Rotate('4294967386', ...) by 90
   degrees and taken a width of '4294967298' for 2. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
call RxFuncAdd 'PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs'
call PXK_LoadFuncs

unsupported = 'ERROR: Unsupported angle (must be multiple of 90)'
/* A 2 x 1 picture, 24 bits per pixel: one row of 8 bytes. */
image = "h.width = 2; h.height = 1; h.bpp = 24; d = copies('ab', 4)"
/* A grey palette of one entry. */
palette = "pal.0 = 1; pal.1.red = 7; pal.1.green = 7; pal.1.blue = 7"

/* set-up | call | result ("E40": REXX error 40) | what the variables then say */
call t image, "PXK_Rotate('90', 'h', 'd')", '0', 'h.width h.height', '1 2'
/* 2147483610 = 5965232 * 360 + 90, the largest multiple of 90 in int with that remainder */
call t image, "PXK_Rotate('2147483610', 'h', 'd')", '0', 'h.width h.height', '1 2'
call t image, "PXK_Rotate('-2147483430', 'h', 'd')", '0', 'h.width h.height', '1 2'
call t image, "PXK_Rotate('2147483520', 'h', 'd')", '0', 'h.width h.height', '2 1'
call t image, "PXK_Rotate('2147483647', 'h', 'd')", unsupported
call t image, "PXK_Rotate('-2147483648', 'h', 'd')", unsupported
call t image, "PXK_Rotate('0x7fffffff', 'h', 'd')", unsupported
call t image, "PXK_Rotate('-0x80000000', 'h', 'd')", unsupported
call t image, "PXK_Rotate('017777777777', 'h', 'd')", unsupported
call t image, "PXK_Rotate('2147483648', 'h', 'd')", 'E40'
call t image, "PXK_Rotate('-2147483649', 'h', 'd')", 'E40'
call t image, "PXK_Rotate('4294967386', 'h', 'd')", 'E40', 'h.width h.height', '2 1'
call t image, "PXK_Rotate('0x80000000', 'h', 'd')", 'E40'
call t image, "PXK_Rotate('0x10000005A', 'h', 'd')", 'E40', 'h.width h.height', '2 1'
call t image, "PXK_Rotate('040000000132', 'h', 'd')", 'E40'
call t image, "PXK_Rotate('99999999999999999999999', 'h', 'd')", 'E40'
call t image, "PXK_Rotate(' 4294967386 degrees', 'h', 'd')", 'E40'

call t '', "PXK_IsBppSupported('bmp', '24', 'w')", '1'
call t '', "PXK_IsBppSupported('bmp', '2147483647', 'w')", '0'
call t '', "PXK_IsBppSupported('bmp', '-2147483648', 'r')", '0'
call t '', "PXK_IsBppSupported('bmp', '2147483648', 'w')", 'E40'
call t '', "PXK_IsBppSupported('bmp', '4294967320', 'w')", 'E40'
call t '', "PXK_IsBppSupported('bmp', '0x100000018', 'r')", 'E40'
call t '', "PXK_IsBppSupported('bmp', '-4294967272', 'r')", 'E40'

call t palette, "PXK_ScaleIsSupported('bilinear', '24', 'pal')", '1'
call t palette, "PXK_ScaleIsSupported('bilinear', '2147483647', 'pal')", '0'
call t palette, "PXK_ScaleIsSupported('bilinear', '-2147483648', 'pal')", '0'
call t palette, "PXK_ScaleIsSupported('bilinear', '4294967320', 'pal')", 'E40'
call t palette, "PXK_ScaleIsSupported('bilinear', '-2147483649', 'pal')", 'E40'

/* Numbers in the caller's variables. */
call t image "; h.width = '4294967298'", "PXK_Reflect('horizontal', 'h', 'd')", 'E40'
call t image "; h.height = '4294967297'", "PXK_Reflect('horizontal', 'h', 'd')", 'E40'
call t image "; h.bpp = '4294967320'", "PXK_Reflect('horizontal', 'h', 'd')", 'E40'
call t image "; h.bpp = '0x100000018'", "PXK_Reflect('horizontal', 'h', 'd')", 'E40'
call t image "; h.width = '2147483647'", "PXK_Reflect('horizontal', 'h', 'd')", 'ERROR*'
call t image "; h.width = '-2147483648'", "PXK_Reflect('horizontal', 'h', 'd')", 'ERROR*'
/* The two pixels "aba" and "bab" change places; the row padding stays. */
call t image "; h.width = '2'", "PXK_Reflect('horizontal', 'h', 'd')", '0', 'left(d, 6)', 'bababa'

size = "; size.width = 4; size.height = 1"
call t image'; 'palette size, "PXK_Scale('bilinear', 'h', 'pal', 'd', 'size')", '0', 'h.width h.height', '4 1'
call t image'; 'palette size "; size.width = '4294967300'", "PXK_Scale('bilinear', 'h', 'pal', 'd', 'size')", 'E40'
call t image'; 'palette size "; size.height = '-4294967295'", "PXK_Scale('bilinear', 'h', 'pal', 'd', 'size')", 'E40'
call t image'; 'palette size "; size.width = '2147483647'", "PXK_Scale('bilinear', 'h', 'pal', 'd', 'size')", 'ERROR*'

call t palette "; pal.0 = '4294967297'", "PXK_ScaleIsSupported('bilinear', '24', 'pal')", 'E40'
call t palette "; pal.0 = '2147483647'", "PXK_ScaleIsSupported('bilinear', '24', 'pal')", 'E40'
call t palette "; pal.1.red = '4294967296'", "PXK_ScaleIsSupported('bilinear', '24', 'pal')", 'E40'
call t palette "; pal.1.red = '0x100000000'", "PXK_ScaleIsSupported('bilinear', '24', 'pal')", 'E40'
call t palette "; pal.1.red = '255'", "PXK_ScaleIsSupported('bilinear', '24', 'pal')", '1'

if failures > 0 then do
  say failures 'case(s) failed'
  exit 1
end
say 'all cases passed'
exit 0

/* t setup, call, want [, after, want_after]: runs the set-up, then the
   call; its result (or "E40" for error 40; "ERROR*" matches any text that
   begins with "ERROR") must be `want`, and afterwards the expression
   `after` must give `want_after`. */
t:
  parse arg t.setup, t.call, t.want, t.after, t.want_after
  drop h. d pal. size.
  interpret t.setup
  t.got = attempt(t.call)
  if t.want == 'ERROR*' then t.ok = left(t.got, 5) == 'ERROR'
  else t.ok = t.got == t.want
  if \t.ok then do
    say 'FAIL' t.call 'after' t.setup': got ['t.got'] want ['t.want']'
    failures = failures + 1
  end
  if t.after <> '' then do
    interpret 't.value =' t.after
    if t.value \== t.want_after then do
      say 'FAIL' t.call 'after' t.setup': ['t.after'] is ['t.value'] want ['t.want_after']'
      failures = failures + 1
    end
  end
  return

attempt:
  signal on syntax name attempt_refused
  interpret 'attempt.result =' arg(1)
  return attempt.result
attempt_refused:
  return 'E'rc

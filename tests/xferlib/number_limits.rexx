/* Numbers at and beyond the limits of int for the numeric arguments of the
   FTP functions (FtpSetActiveMode's mode, FtpPing's length). They are read
   in base 10 as strtoul reads them, and a value outside int is no number:
   FtpSetActiveMode answers "0" without calling remfile, FtpPing raises
   error 40. Wrapped modulo 2**32, '4294967297' would have switched active
   mode on. No server is needed: the mode setter sends nothing, and a ping
   length beyond 65499 is refused before anything is sent. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'
call check 'settings', FtpSetUser('127.0.0.1:1', 'nobody', 'secret'), '1'

/* mode | result | FTPERRNO: "0" when remfile was not called, FTPCOMMAND
   when it refused a mode other than 0 and 1 */
call mode '0', '1', '0'
call mode '1', '1', '0'
call mode '0', '1', '0'
call mode '2147483647', '0', 'FTPCOMMAND'
call mode '-2147483648', '0', 'FTPCOMMAND'
call mode ' 2147483647 ', '0', 'FTPCOMMAND'
call mode '+2147483647', '0', 'FTPCOMMAND'
call mode '2147483648', '0', '0'
call mode '-2147483649', '0', '0'
call mode '4294967296', '0', '0'
call mode '4294967297', '0', '0'
call mode '-4294967295', '0', '0'
call mode '18446744073709551617', '0', '0'
call mode '99999999999999999999999999', '0', '0'

/* length | result ("E40": error 40) */
call ping '2147483647', 'PINGSEND'
call ping '-2147483648', 'PINGSEND'
call ping '65500', 'PINGSEND'
call ping '2147483648', 'E40'
call ping '-2147483649', 'E40'
call ping '4294967304', 'E40'
call ping '-4294967295', 'E40'
call ping '18446744073709551624', 'E40'

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'all checks passed'
exit 0

mode: procedure expose failures
  parse arg text, want, want_errno
  r = FtpSetActiveMode(text)
  call check 'FtpSetActiveMode('text')', r ftperrno, want want_errno
  return

ping: procedure expose failures
  parse arg text, want
  signal on syntax name ping_refused
  r = FtpPing('127.0.0.1', text)
  call check 'FtpPing(127.0.0.1,' text')', r, want
  return
ping_refused:
  call check 'FtpPing(127.0.0.1,' text')', 'E'rc, want
  return

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

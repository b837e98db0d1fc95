/* FtpProxy between two real server instances: a file on the second server
   is copied to the first, with accounts omitted, given as NULL, empty or
   real, with the transfer type of the call or the one in force, and with
   failures. Arguments: KIND1 STATEDIR1 KIND2 STATEDIR2; the first server is
   the destination. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind1 state1 kind2 state2 .
failures = 0

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call FtpLoadFuncs 'quiet'

h1 = linein(state1'/host'); u1 = linein(state1'/user'); p1 = linein(state1'/password')
h2 = linein(state2'/host'); u2 = linein(state2'/user'); p2 = linein(state2'/password')
root1 = state1'/root'

text = 'one' || '0a'x || 'two' || '0a'x
data = xrange('00'x, 'ff'x) || text
call writefile state2'/root/src.bin', data
call writefile state2'/root/src.txt', text

/* The log-on settings are neither used nor changed by FtpProxy. */
call FtpSetUser '127.0.0.1:1', 'nobody', 'nothing'

call check 'no accounts', FtpProxy(h1, u1, p1, , h2, u2, p2, , 'c1.bin', 'src.bin', 'binary'), '0'
call check 'no accounts FTPERRNO', ftperrno, '0'
call check 'no accounts content', readfile(root1'/c1.bin') == data, 1
call check 'NULL accounts', FtpProxy(h1, u1, p1, 'NULL', h2, u2, p2, 'NULL', 'c2.bin', 'src.bin'), '0'
call check 'NULL accounts content', readfile(root1'/c2.bin') == data, 1
call check 'empty accounts', FtpProxy(h1, u1, p1, '', h2, u2, p2, '', 'c3.bin', 'src.bin'), '0'
call check 'empty accounts content', readfile(root1'/c3.bin') == data, 1
call check 'real accounts', FtpProxy(h1, u1, p1, 'acct1', h2, u2, p2, 'acct2', 'c4.bin', 'src.bin'), '0'
call check 'real accounts content', readfile(root1'/c4.bin') == data, 1
call check 'settings unchanged', FtpGet(state1'/x', 'c1.bin'), '-1'
call check 'settings unchanged FTPERRNO', ftperrno, 'FTPCONNECT'

/* The type: the call's own for this call only, else the one in force. A
   server that stores what arrives (vsftpd) shows an ASCII copy as CR LF. */
crlf = 'one' || '0d0a'x || 'two' || '0d0a'x
call check 'set ascii', FtpSetBinary('ascii'), '1'
call check 'type in force', FtpProxy(h1, u1, p1, , h2, u2, p2, , 't1.txt', 'src.txt'), '0'
call check 'type of the call', FtpProxy(h1, u1, p1, , h2, u2, p2, , 't2.txt', 'src.txt', 'Binary'), '0'
call check 'call type not kept', FtpProxy(h1, u1, p1, , h2, u2, p2, , 't3.txt', 'src.txt'), '0'
call check 'set binary', FtpSetBinary('binary'), '1'
call check 'binary in force', FtpProxy(h1, u1, p1, , h2, u2, p2, , 't4.txt', 'src.txt'), '0'
call check 'ascii for one call', FtpProxy(h1, u1, p1, , h2, u2, p2, , 't5.txt', 'src.txt', 'a'), '0'
if kind1 = 'vsftpd' & kind2 = 'pyftpd' then do  /* pyftpdlib sends ASCII as CR LF */
  call check 'ascii in force copied', readfile(root1'/t1.txt') == crlf, 1
  call check 'binary of the call copied', readfile(root1'/t2.txt') == text, 1
  call check 'ascii still in force', readfile(root1'/t3.txt') == crlf, 1
  call check 'binary in force copied', readfile(root1'/t4.txt') == text, 1
  call check 'ascii of the call copied', readfile(root1'/t5.txt') == crlf, 1
end
call check 'unknown type word', FtpProxy(h1, u1, p1, , h2, u2, p2, , 't6.txt', 'src.txt', 'ebcdic'), '0'
call check 'unknown type FTPERRNO', ftperrno, '0'
call check 'unknown type copies nothing', exists(root1'/t6.txt'), 0

/* Failures. */
/* The refusal ends the copy at once, not after the 60 s reply timeout. */
call time 'R'
call check 'missing source', FtpProxy(h1, u1, p1, , h2, u2, p2, , 'm.bin', 'no-such-file'), '-1'
call check 'missing source FTPERRNO', ftperrno, 'FTPPROXYTHIRD'
call check 'missing source at once', time('E') < 30, 1
call check 'wrong password', FtpProxy(h1, u1, p1, , h2, u2, p2'x', , 'w.bin', 'src.bin'), '-1'
call check 'wrong password FTPERRNO', ftperrno, 'FTPLOGIN'
call check 'wrong password copies nothing', exists(root1'/w.bin'), 0

call FtpDropFuncs
if failures > 0 then do
  say failures 'check(s) failed,' kind2 'to' kind1
  exit 1
end
say 'all checks passed,' kind2 'to' kind1
exit 0

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

exists: procedure
  return stream(arg(1), 'c', 'query exists') <> ''

readfile: procedure
  parse arg path
  if \exists(path) then return ''
  call stream path, 'c', 'open read'
  data = charin(path, 1, chars(path))
  call stream path, 'c', 'close'
  return data

writefile: procedure
  parse arg path, data
  call stream path, 'c', 'open write replace'
  call charout path, data
  call stream path, 'c', 'close'
  return

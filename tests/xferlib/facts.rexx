/* FtpListInfo, FtpFileInfo, FtpReget, FtpReput and FtpLastTransfer against
   a real server: facts of files planted in the served root, resumed
   transfers from partial files on either side, byte for byte, and the
   refusals that change nothing. Arguments: KIND STATEDIR (from
   run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
trace off
parse arg kind state .
failures = 0

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'
host = linein(state'/host')
root = state'/root'
local = state'/local'
address system 'mkdir -p' local
call check 'log-on', FtpSetUser(host, linein(state'/user'), linein(state'/password')), '1'

/* ---- facts ---- */
call writefile root'/a b.txt', 'hello'
address system 'mkdir -p' root'/sub'
call writefile root'/sub/inner.bin', copies('x', 1000)
/* 2024-03-05 06:07:08 UTC, old enough for ls to show the year */
address system 'touch -d 2024-03-05T06:07:08Z "'root'/a b.txt"; chmod 644 "'root'/a b.txt"'
call own root

drop L.
call check 'FtpListInfo', FtpListInfo('', 'L.') ftperrno, '0 0'
call check 'FtpListInfo count', L.0, 2
f = find('a b.txt')
d = find('sub')
call check 'file found', f > 0 & d > 0, 1
if f > 0 then do
  call check 'file type', L.f.type, 'file'
  call check 'file size', L.f.size, 5
  call check 'file perm', L.f.perm, 'rw-r--r--'
  /* LIST (vsftpd) shows only the day of an old file, MLSD the second. */
  want = '2024-03-05T06:07:08Z'
  if kind = 'vsftpd' then want = '2024-03-05T00:00:00Z'
  call check 'file modified', L.f.modified, want
end
if d > 0 then do
  call check 'folder type', L.d.type, 'dir'
  call check 'folder modified is a time', length(L.d.modified) right(L.d.modified, 1), '20 Z'
end
drop S.
call check 'FtpListInfo sub', FtpListInfo(' sub ', 'S.') S.0 S.1.name S.1.size S.1.type, '0 1 inner.bin 1000 file'

drop F.
call check 'FtpFileInfo file', FtpFileInfo('a b.txt', 'F.'), '0'
call check 'FtpFileInfo facts', F.name'|'F.type'|'F.size'|'F.modified, 'a b.txt|file|5|2024-03-05T06:07:08Z'
call check 'FtpFileInfo folder', FtpFileInfo('sub', 'F.') F.type, '0 dir'
call check 'FtpFileInfo missing', FtpFileInfo('no such', 'F.') ftperrno, '-1 FTPCOMMAND'
/* SFTP has no reply texts. */
if kind <> 'sshd' & kind <> 'asyncssh' then
  call check 'FtpFileInfo missing reply', left(FtpReply(), 1), '5'
call check 'FtpFileInfo missing facts', F.type'|'F.size, '|'

/* ---- resumed download ---- */
whole = ''
do i = 1 to 1200
  whole = whole || xrange('00'x, 'ff'x) || d2c(i // 251)
end
call writefile root'/big.bin', whole
call own root
call writefile local'/big.bin', left(whole, 123456)
call check 'FtpReget', FtpReget(local'/big.bin', 'big.bin') ftperrno, '0 0'
call check 'FtpReget byte for byte', readfile(local'/big.bin') == whole, 1
call check 'FtpLastTransfer', FtpLastTransfer('T.') T.bytes, '0' length(whole) - 123456
call check 'FtpLastTransfer seconds', datatype(T.seconds, 'N') & pos('.', T.seconds) > 0, 1
call check 'FtpReget complete', FtpReget(local'/big.bin', 'big.bin', 'binary'), '0'
call check 'FtpReget complete sent nothing', FtpLastTransfer('T.') T.bytes, '0 0'
/* A local file longer than the remote one is no part of it. */
call writefile local'/long.bin', whole || 'more'
call check 'FtpReget longer', FtpReget(local'/long.bin', 'big.bin') ftperrno, '-1 FTPFAILURE'
call check 'FtpReget longer unchanged', readfile(local'/long.bin') == whole || 'more', 1
/* ASCII is refused, also when it is the type in force. */
call FtpSetBinary 'ascii'
call check 'FtpReget in ascii', FtpReget(local'/big.bin', 'big.bin') ftperrno, '-1 FTPCOMMAND'
call check 'FtpReget binary for the call', FtpReget(local'/big.bin', 'big.bin', 'b'), '0'
call check 'type stays ascii', FtpReput(local'/big.bin', 'big.bin') ftperrno, '-1 FTPCOMMAND'
call FtpSetBinary 'binary'

/* ---- resumed upload ---- */
call writefile local'/up.bin', whole
call writefile root'/up.bin', left(whole, 1000)
call own root
call check 'FtpReput', FtpReput(local'/up.bin', 'up.bin') ftperrno, '0 0'
call check 'FtpReput byte for byte', readfile(root'/up.bin') == whole, 1
call check 'FtpReput figures', FtpLastTransfer('T.') T.bytes, '0' length(whole) - 1000
call check 'FtpReput to a new file', FtpReput(local'/up.bin', 'new.bin'), '0'
call check 'FtpReput new byte for byte', readfile(root'/new.bin') == whole, 1
call writefile local'/short.bin', 'abc'
call check 'FtpReput shorter', FtpReput(local'/short.bin', 'up.bin') ftperrno, '-1 FTPFAILURE'
call check 'FtpReput shorter unchanged', readfile(root'/up.bin') == whole, 1

/* An ordinary transfer leaves its figures too. */
call check 'FtpGet', FtpGet(local'/copy.bin', 'big.bin'), '0'
call check 'FtpGet figures', FtpLastTransfer('T.') T.bytes, '0' length(whole)

call FtpLogoff
if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'facts and resumed transfers checked against' kind
exit 0

/* ---- helpers ---- */
/* (not "name": a variable of that name would change the tail L.i.name) */
find: procedure expose L.
  parse arg wanted
  do i = 1 to L.0
    if L.i.name == wanted then return i
  end
  return 0

/* Files planted by the test belong to the server's own user, as uploads would. */
own: procedure
  parse arg dir
  address system 'chown -R --reference="'dir'"' '"'dir'"'
  return

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

readfile: procedure
  parse arg path
  if stream(path, 'c', 'query exists') = '' then return ''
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

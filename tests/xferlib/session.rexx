/* A whole FTP session through the REXX functions against one real server:
   log-on settings, transfers in both directions with the transfer type kept
   between calls, rename and delete, listings into stems, directories, raw
   and site commands, the system type, active mode, the failures that set
   FTPERRNO, ping and log-off. What reached the server is checked in the
   served root directory itself.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'

host = linein(state'/host') /* 127.0.0.1:PORT, or ftpes:// or ftps:// over TLS */
user = linein(state'/user')
pass = linein(state'/password')
root = state'/root'
/* How the server names the served root: '' for FTP (it is "/" there). */
home = linein(state'/home')
sftp = kind = 'sshd' | kind = 'asyncssh'
local = state'/local'
call check 'mkdir local', mkdir(local), 0

/* ---- settings and transfers ---- */
call check 'set user', FtpSetUser(host, user, pass), '1'
data = xrange('00'x, 'ff'x) || copies('0d0a'x || 'line', 20)
call writefile local'/all.bin', data
call check 'put', FtpPut(local'/all.bin', 'up.bin'), '0'
call check 'put FTPERRNO', ftperrno, '0'
call check 'put content', readfile(root'/up.bin') == data, 1
call check 'get', FtpGet(local'/back.bin', 'up.bin'), '0'
call check 'get content', readfile(local'/back.bin') == data, 1
/* Blanks around names are not part of them. */
call check 'get with blanks', FtpGet('  'local'/back2.bin  ', ' up.bin '), '0'
call check 'get with blanks content', readfile(local'/back2.bin') == data, 1
call check 'append', FtpAppend(local'/all.bin', 'up.bin'), '0'
call check 'append content', readfile(root'/up.bin') == data || data, 1
call check 'put unique', FtpPutUnique(local'/all.bin', 'up.bin'), '0'
call check 'put unique kept original', readfile(root'/up.bin') == data || data, 1
call check 'rename', FtpRename('up.bin', 'moved.bin'), '0'
call check 'rename moved', exists(root'/moved.bin') exists(root'/up.bin'), '1 0'
call check 'delete', FtpDelete('moved.bin'), '0'
call check 'delete removed', exists(root'/moved.bin'), 0
call check 'delete missing', FtpDelete('moved.bin'), '-1'
call check 'delete missing FTPERRNO', ftperrno <> '0', 1
call check 'get missing', FtpGet(local'/none', 'no-such-file'), '-1'
call check 'get missing FTPERRNO', ftperrno <> '0', 1

/* ---- the transfer type stays in force ---- */
text = 'one' || '0a'x || 'two' || '0a'x
call writefile local'/text.txt', text
call check 'put ascii', FtpPut(local'/text.txt', 't1.txt', 'ascii'), '0'
call check 'put again, no type', FtpPut(local'/text.txt', 't2.txt'), '0'
call check 'set binary', FtpSetBinary('BINARY'), '1'
call check 'put binary', FtpPut(local'/text.txt', 't3.txt'), '0'
call check 'put ascii by letter', FtpPut(local'/text.txt', 't4.txt', ' a '), '0'
call check 'set binary again', FtpSetBinary('b'), '1'
/* IMAGE is FTP's own word for binary. */
call check 'set ascii for image', FtpSetBinary('ascii'), '1'
call check 'set image', FtpSetBinary('Image'), '1'
call check 'put image', FtpPut(local'/text.txt', 't5.txt'), '0'
call check 'put image stored unchanged', readfile(root'/t5.txt') == text, 1
call check 'put with the type image', FtpPut(local'/text.txt', 't6.txt', 'image'), '0'
call check 'the type image stored unchanged', readfile(root'/t6.txt') == text, 1
if kind = 'vsftpd' then do
  /* vsftpd stores what arrives: CR LF after an ASCII transfer. */
  crlf = 'one' || '0d0a'x || 'two' || '0d0a'x
  call check 'ascii on the wire', readfile(root'/t1.txt') == crlf, 1
  call check 'ascii kept for next put', readfile(root'/t2.txt') == crlf, 1
  call check 'binary unchanged', readfile(root'/t3.txt') == text, 1
  call check 'ascii by first letter', readfile(root'/t4.txt') == crlf, 1
  call check 'get ascii', FtpGet(local'/g1.txt', 't1.txt', 'Ascii'), '0'
  call check 'get ascii content', readfile(local'/g1.txt') == text, 1
  call check 'get again, no type', FtpGet(local'/g2.txt', 't1.txt'), '0'
  call check 'ascii kept for next get', readfile(local'/g2.txt') == text, 1
  call check 'get binary', FtpGet(local'/g3.txt', 't1.txt', 'binary'), '0'
  call check 'get binary content', readfile(local'/g3.txt') == crlf, 1
end
else do
  /* pyftpdlib turns CR LF into the local line end itself. */
  call check 'ascii stored', readfile(root'/t1.txt') == text, 1
  call check 'binary stored', readfile(root'/t3.txt') == text, 1
end

/* ---- directories ---- */
call check 'mkdir', FtpMkDir('lst'), '0'
call check 'mkdir made', exists_dir(root'/lst'), 1
call check 'chdir', FtpChDir(' lst '), '0'
call check 'pwd', FtpPwd('where'), '0'
call check 'pwd text', where, home'/lst'
call check 'pwd without variable', FtpPwd(), '0'

/* ---- listings ---- */
L.7 = 'keep'
/* pyftpdlib takes no wildcards, so "." names the folder to list. */
call check 'empty listing', FtpLs('.', 'L.'), '0'
call check 'empty listing count', L.0, '0'
do i = 1 to 3
  call check 'put' i, FtpPut(local'/text.txt', 'f'i'.txt'), '0'
end
call check 'ls', FtpLs('.', 'L.'), '0'
call check 'ls count', L.0, '3'
names = ' 'L.1 L.2 L.3' '
call check 'ls names', pos(' f1.txt ', names) > 0 & pos(' f2.txt ', names) > 0 & pos(' f3.txt ', names) > 0, 1
call check 'ls leaves higher elements', L.7, 'keep'
if kind = 'vsftpd' | sftp then do
  /* A blank pattern lists with "*". */
  drop B.
  call check 'ls blank pattern', FtpLs('   ', 'B.'), '0'
  call check 'ls blank pattern lists all', B.0, '3'
  call check 'ls wildcard', FtpLs('f2*', 'S.'), '0'
  call check 'ls wildcard names', S.0 S.1, '1 f2.txt'
end
call check 'ls stem with blanks', FtpLs(' f2.txt ', ' S. '), '0'
call check 'ls one name', S.0 S.1, '1 f2.txt'
call check 'dir', FtpDir('.', 'D.'), '0'
call check 'dir count', D.0, '3'
call check 'dir long form', pos('f1.txt', D.1 D.2 D.3) > 0 & length(D.1) > length('f1.txt'), 1
/* A line longer than 198 characters continues in the next element. */
call check 'mkdir long', FtpMkDir(home'/long'), '0'
call check 'chdir long', FtpChDir(home'/long'), '0'
longname = copies('n', 220)
call check 'put long name', FtpPut(local'/text.txt', longname), '0'
call check 'dir long line', FtpDir('.', 'W.'), '0'
call check 'long line split', W.0 length(W.1) (length(W.2) < 198), '2 198 1'
call check 'long line rejoined', right(W.1 || W.2, 220) == longname, 1
call check 'delete long name', FtpDelete(longname), '0'
call check 'chdir back', FtpChDir(home'/lst'), '0'

/* ---- raw and site commands, system type ---- */
if sftp then do
  /* SFTP has no raw commands: refused, nothing sent. */
  reply = 'stale'
  call check 'quote over sftp', FtpQuote('NOOP', 'reply'), '-1'
  call check 'quote over sftp FTPERRNO', ftperrno, 'FTPCOMMAND'
  call check 'quote over sftp reply', reply, ''
  call check 'site over sftp', FtpSite('HELP'), '-1'
  call check 'site over sftp FTPERRNO', ftperrno, 'FTPCOMMAND'
  sys = FtpSys('systype')
  call check 'sys returns the text', sys, systype
  call check 'sys text', word(sys, 1) word(sys, 2) left(word(sys, 3), 8), 'SFTP 3 SSH-2.0-'
end
else do
call check 'quote', FtpQuote('NOOP'), '0'
call check 'quote with reply', FtpQuote(' NOOP ', 'reply'), '0'
call check 'quote reply text', left(reply, 3), '200'
reply = 'stale'
call check 'quote refused', FtpQuote('XYZZY', 'reply'), '-1'
call check 'quote refused reply', left(reply, 1), '5'
call check 'quote refused FTPERRNO', ftperrno <> '0', 1
call check 'site', FtpSite('HELP'), '0'
sys = FtpSys('systype')
call check 'sys returns the text', sys, systype
call check 'sys text', word(sys, 1), 'UNIX'
call check 'sys empty variable name', FtpSys(''), sys
end

/* ---- active mode ---- */
call check 'active mode', FtpSetActiveMode(1), '1'
call check 'get in active mode', FtpGet(local'/act.txt', 'f1.txt'), '0'
call check 'active content', readfile(local'/act.txt') == text, 1
call check 'passive mode', FtpSetActiveMode(' 0 '), '1'
call check 'unknown mode', FtpSetActiveMode(7), '0'
call check 'unknown mode FTPERRNO', ftperrno <> '0', 1

/* ---- clean up the directories ---- */
do i = 1 to 3
  call check 'delete' i, FtpDelete('f'i'.txt'), '0'
end
call check 'chdir up', FtpChDir('..'), '0'
call check 'rmdir', FtpRmDir('lst'), '0'
call check 'rmdir removed', exists_dir(root'/lst'), 0
call check 'rmdir long', FtpRmDir(home'/long'), '0'
/* An empty name goes on as no name at all, which remfile refuses. */
call check 'mkdir empty', FtpMkDir(''), '-1'
call check 'mkdir empty FTPERRNO', ftperrno, 'FTPCOMMAND'

/* ---- failures and FTPERRNO ---- */
call check 'local file missing', FtpPut(local'/no-such-file', 'x'), '-1'
call check 'local file missing FTPERRNO', ftperrno, 'FTPLOCALFILE'
saved = value('TMPDIR', , 'ENVIRONMENT')
call value 'TMPDIR', state'/no-such-dir', 'ENVIRONMENT'
N.0 = 'x'
call check 'listing without temporary file', FtpLs('.', 'N.'), '-1'
call check 'listing without temporary file FTPERRNO', ftperrno, 'FTPLOCALFILE'
call check 'listing failed count', N.0, '0'
call value 'TMPDIR', saved, 'ENVIRONMENT'
call check 'wrong password', FtpSetUser(host, user, pass'x'), '1'
call check 'get with wrong password', FtpGet(local'/x', 't1.txt'), '-1'
call check 'wrong password FTPERRNO', ftperrno, 'FTPLOGIN'
/* The failures below need no log-on (pyftpdlib answers a wrong password
   only after a pause). */
call check 'closed port', FtpSetUser('127.0.0.1:1', user, pass), '1'
call check 'get from closed port', FtpGet(local'/x', 't1.txt'), '-1'
call check 'closed port FTPERRNO', ftperrno, 'FTPCONNECT'
/* The listing's temporary file goes also when the listing fails. */
call check 'private tmp', mkdir(state'/tmp'), 0
saved = value('TMPDIR', state'/tmp', 'ENVIRONMENT')
F.0 = 'x'
call check 'failed dir', FtpDir('.', 'F.'), '-1'
call check 'failed dir count', F.0, '0'
call check 'failed ls', FtpLs('.', 'F.'), '-1'
call check 'no temporary file left', files_in(state'/tmp'), 0
call value 'TMPDIR', saved, 'ENVIRONMENT'
where = 'stale'
call check 'failed pwd', FtpPwd('where'), '-1'
call check 'failed pwd empties', where, ''
systype = 'stale'
call check 'failed sys', FtpSys('systype'), '-1'
call check 'failed sys empties', systype, ''
reply = 'stale'
call check 'failed quote', FtpQuote('NOOP', 'reply'), '-1'
call check 'failed quote without reply empties', reply, ''
call check 'unknown host', FtpSetUser(copies('x', 64)'.invalid', user, pass), '1'
call check 'get from unknown host', FtpGet(local'/x', 't1.txt'), '-1'
call check 'unknown host FTPERRNO', ftperrno, 'FTPHOST'
call check 'success resets FTPERRNO', FtpSetUser(host, user, pass), '1'
call check 'FTPERRNO after success', ftperrno, '0'

/* ---- log-off empties the settings ---- */
call check 'get before logoff', FtpGet(local'/x', 't1.txt'), '0'
call check 'logoff', FtpLogoff(), '0'
call check 'get after logoff', FtpGet(local'/x', 't1.txt'), '-1'
call check 'after logoff FTPERRNO', ftperrno <> '0', 1
/* Only the host is given again: user id and password stay empty. */
call check 'host only', FtpSetUser(host, '', ''), '1'
call check 'get with empty user', FtpGet(local'/x', 't1.txt'), '-1'
call check 'set user again', FtpSetUser(host, user, pass), '1'
call check 'get after new log-on', FtpGet(local'/x', 't1.txt'), '0'
call FtpLogoff

/* ---- ping ---- */
ping = FtpPing('127.0.0.1', 56)
if ping = 'PINGSOCKET' then say 'ping of 127.0.0.1 skipped: no ICMP socket here'
else call check 'ping loopback', datatype(ping, 'W') & ping > 0, 1
call check 'ping unknown host', FtpPing(copies('x', 64)'.invalid', 56), 'PINGHOST'
/* The host text of the session, scheme and port included, pings its host. */
if ping <> 'PINGSOCKET' then do
  hp = FtpPing(host, 56)
  call check 'ping the session host' hp, datatype(hp, 'W') & hp > 0, 1
end

call FtpDropFuncs
if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'all checks passed against' kind
exit 0

/* ---- helpers ---- */
check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

exists: procedure
  return stream(arg(1), 'c', 'query exists') <> ''

exists_dir: procedure
  trace off
  address system 'test -d' arg(1)
  return rc = 0

files_in: procedure
  trace off
  address system 'ls -A' arg(1) with output stem names.
  return names.0

mkdir: procedure
  trace off
  address system 'mkdir -p' arg(1)
  return rc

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


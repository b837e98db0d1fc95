/* A REXX string may hold NUL ('00'x); everything after xferlib reads C
   strings, where the NUL would end the text early: FtpDelete('victim' ||
   '00'x || '.bak') would delete "victim". Every string argument of every
   function is tried here with a NUL inside, the others valid: the call
   must answer its failure result with FTPERRNO "FTPCOMMAND", and nothing
   may happen (the files, folders, variables and settings it names stay as
   they were; FtpReply() has no reply to show for it).
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0
nul = '00'x

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'

host = linein(state'/host') /* 127.0.0.1:PORT, or sftp://127.0.0.1:PORT */
user = linein(state'/user')
pass = linein(state'/password')
root = state'/root'
/* How the server names the served root: '' for FTP (it is "/" there). */
home = linein(state'/home')
sftp = kind = 'sshd' | kind = 'asyncssh'
local = state'/local'
call check 'mkdir local', mkdir(local), 0
call check 'mkdir keep', mkdir(root'/keepdir'), 0
call writefile local'/up.txt', 'new content'
call writefile root'/victim', 'precious'

call check 'set user', FtpSetUser(host, user, pass), '1'
call check 'log on', FtpPwd('where'), '0'

/* Each row: the call, its failure result. The checks after the table
   show that nothing happened. */
i = 0
i = i + 1; t.i = "FtpSetUser(host || nul || 'x', user, pass)";                 w.i = '0'
i = i + 1; t.i = "FtpSetUser(host, user || nul || 'x', pass)";                 w.i = '0'
i = i + 1; t.i = "FtpSetUser(host, user, pass || nul || 'x')";                 w.i = '0'
i = i + 1; t.i = "FtpSetUser(host, user, pass, 'acct' || nul)";                w.i = '0'
i = i + 1; t.i = "FtpSetBinary('ascii' || nul)";                               w.i = '0'
i = i + 1; t.i = "FtpSetActiveMode('1' || nul)";                               w.i = '0'
do f = 1 to 3
  fn = word('FtpPut FtpAppend FtpPutUnique', f)
  i = i + 1; t.i = fn"(local'/up.txt' || nul || 'x', 'victim')";             w.i = '-1'
  i = i + 1; t.i = fn"(local'/up.txt', 'victim' || nul || '.new')";           w.i = '-1'
  i = i + 1; t.i = fn"(local'/up.txt', 'victim', 'binary' || nul)";           w.i = '-1'
end
i = i + 1; t.i = "FtpGet(local'/got' || nul || 'x', 'victim')";                w.i = '-1'
i = i + 1; t.i = "FtpGet(local'/got', 'victim' || nul || 'x')";                w.i = '-1'
i = i + 1; t.i = "FtpGet(local'/got', 'victim', 'binary' || nul)";             w.i = '-1'
i = i + 1; t.i = "FtpDelete('victim' || nul || '.bak')";                       w.i = '-1'
i = i + 1; t.i = "FtpRename('victim' || nul || '.x', 'moved')";                w.i = '-1'
i = i + 1; t.i = "FtpRename('victim', 'moved' || nul || '.x')";                w.i = '-1'
i = i + 1; t.i = "FtpLs('.' || nul || 'x', 'LS.')";                            w.i = '-1'
i = i + 1; t.i = "FtpLs('.', 'LS.' || nul || 'x')";                            w.i = '-1'
i = i + 1; t.i = "FtpDir('.' || nul || 'x', 'LS.')";                           w.i = '-1'
i = i + 1; t.i = "FtpDir('.', 'LS.' || nul || 'x')";                           w.i = '-1'
i = i + 1; t.i = "FtpPwd('pwdvar' || nul || 'x')";                             w.i = '-1'
i = i + 1; t.i = "FtpChDir('keepdir' || nul || 'x')";                          w.i = '-1'
i = i + 1; t.i = "FtpMkDir('newdir' || nul || 'x')";                           w.i = '-1'
i = i + 1; t.i = "FtpRmDir('keepdir' || nul || 'x')";                          w.i = '-1'
i = i + 1; t.i = "FtpQuote('DELE victim' || nul || 'x')";                      w.i = '-1'
i = i + 1; t.i = "FtpQuote('NOOP', 'replyvar' || nul || 'x')";                 w.i = '-1'
i = i + 1; t.i = "FtpSite('CHMOD 000 victim' || nul || 'x')";                  w.i = '-1'
i = i + 1; t.i = "FtpSys('sysvar' || nul || 'x')";                             w.i = '-1'
/* FtpProxy: each of its eleven arguments in turn. */
do a = 1 to 11
  p.1 = 'host'; p.2 = 'user'; p.3 = 'pass'; p.4 = "'acct'"; p.5 = 'host'
  p.6 = 'user'; p.7 = 'pass'; p.8 = "'acct'"; p.9 = "'copy'"; p.10 = "'victim'"
  p.11 = "'binary'"
  p.a = p.a "|| nul || 'x'"
  list = p.1
  do k = 2 to 11
    list = list',' p.k
  end
  i = i + 1; t.i = 'FtpProxy('list')';                                          w.i = '-1'
end
i = i + 1; t.i = "FtpVersion('versionvar' || nul || 'x')";                     w.i = ''
i = i + 1; t.i = "FtpPing('127.0.0.1' || nul || 'x', '8')";                    w.i = 'PINGHOST'
t.0 = i

do i = 1 to t.0
  /* A reply of the server's is on record before each refused call (SFTP
     has no replies, nor FtpQuote: a call that reaches the server). */
  if sftp then call check 'pwd before' i, FtpPwd(), '0'
  else call check 'NOOP before' i, FtpQuote('NOOP'), '0'
  interpret 'r =' t.i
  call check t.i, r, w.i
  call check t.i 'FTPERRNO', ftperrno, 'FTPCOMMAND'
  call check t.i 'FtpReply', FtpReply(), ''
end

/* Nothing happened. */
call check 'victim intact', readfile(root'/victim'), 'precious'
call check 'nothing new on the server', files_in(root), 2
call check 'keepdir still there', exists_dir(root'/keepdir'), 1
call check 'no local file fetched', files_in(local), 1
call check 'variables unset', symbol('LS.0') symbol('pwdvar') symbol('replyvar') symbol('sysvar') symbol('versionvar'), 'LIT LIT LIT LIT LIT'
if sftp then call check 'still in the log-in folder', FtpPwd('where') where, '0' home
else call check 'still in the log-in folder', FtpPwd('where') where, '0 /'
/* The settings are those of before: a transfer still works, in binary. */
call check 'settings unchanged', FtpGet(local'/check', 'victim'), '0'
call check 'fetched', readfile(local'/check'), 'precious'

/* The same calls without the NUL do reach the server (the table's
   refusals are not refusals of the names themselves). */
call check 'delete without NUL', FtpDelete('victim'), '0'
call check 'delete without NUL happened', exists(root'/victim'), 0
if \sftp then call check 'reply of the delete', left(FtpReply(), 3), '250'

/* A number argument holding a NUL is no number: error 40 as before. */
call expect40 "FtpPing('127.0.0.1', '8' || nul)"

if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'all' t.0 'refusals checked against' kind
exit 0

/* ---- helpers ---- */
expect40: procedure expose failures ftperrno nul
  parse arg expression
  signal on syntax name refused
  interpret 'x =' expression
  say 'FAIL (no error 40):' expression '=' x
  failures = failures + 1
  return
refused:
  if rc <> 40 then do
    say 'FAIL (error' rc 'instead of 40):' expression
    failures = failures + 1
  end
  return

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' translate(label, '?', '00'x)': got ['translate(got, '?', '00'x)'] want ['want']'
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
  if data <> '' then call charout path, data
  call stream path, 'c', 'close'
  return

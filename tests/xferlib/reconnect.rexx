/* The cached session ends behind the caller's back (the server's own idle
   timeout, 2 s here) after FtpChDir: the next calls must touch the files of
   the folder the caller moved to, not those of the log-in folder, and say
   so in FtpPwd. After FtpLogoff a session starts in the log-in folder again.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call FtpLoadFuncs 'quiet'

host = linein(state'/host') /* 127.0.0.1:PORT, or sftp://127.0.0.1:PORT */
user = linein(state'/user')
pass = linein(state'/password')
root = state'/root'
/* How the server names the served root: '' for FTP (it is "/" there). */
home = linein(state'/home')
local = state'/local'
call run 'mkdir -p' local root'/T/sub'
call writefile root'/V', 'top'
call writefile root'/T/sub/V', 'deep'
call writefile root'/T/sub/W', 'deep'
/* vsftpd works as its own user, who must be able to delete them. */
call run 'chown -R --reference='root root'/T' root'/V'

call check 'set user', FtpSetUser(host, user, pass), '1'
call check 'chdir', FtpChDir('T/sub'), '0'
call idle
call check 'delete after the timeout', FtpDelete('V'), '0'
call check 'delete FTPERRNO', ftperrno, '0'
call check 'deleted in T/sub', exists(root'/T/sub/V'), 0
call check 'log-in folder untouched', readfile(root'/V'), 'top'
call check 'pwd', FtpPwd('where'), '0'
call check 'pwd says T/sub', where, home'/T/sub'

call idle
call writefile local'/up.txt', 'one' || '0a'x
call check 'put after the timeout', FtpPut(local'/up.txt', 'up.txt', 'ascii'), '0'
call check 'put landed in T/sub', exists(root'/T/sub/up.txt') exists(root'/up.txt'), '1 0'
if kind = 'vsftpd' then
  call check 'put in ascii', readfile(root'/T/sub/up.txt'), 'one' || '0d0a'x

call idle
call check 'chdir up after the timeout', FtpChDir('..'), '0'
call check 'pwd after chdir up', FtpPwd('where'), '0'
call check 'pwd says T', where, home'/T'

/* A new log-on starts where the server puts it. */
call FtpLogoff
call check 'set user again', FtpSetUser(host, user, pass), '1'
call check 'delete after logoff', FtpDelete('V'), '0'
call check 'deleted in the log-in folder', exists(root'/V'), 0
call check 'T/sub kept its file', exists(root'/T/sub/W'), 1
call FtpLogoff

call FtpDropFuncs
if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'all checks passed against' kind
exit 0

/* ---- helpers ---- */

/* Past the server's idle timeout: it has said "421" and hung up. */
idle: procedure
  call run 'sleep 3.5'
  return

run: procedure
  trace off
  address system arg(1)
  return rc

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

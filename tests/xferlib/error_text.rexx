/* FtpErrorText(): why the thread's latest FTP call failed, one line; ""
   after one that succeeded. FtpReply() then holds the reply that caused the
   failure, never the QUIT the library sent by itself.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0
lf = '0a'x

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'
call check 'nothing failed yet', FtpErrorText(), ''

host = '127.0.0.1:'linein(state'/port')
user = linein(state'/user')
pass = linein(state'/password')
local = state'/errortext-local'
call check 'mkdir local', mkdir(local), 0

/* A refused log-on: the server's 530, not the library's own 221. */
call check 'set wrong password', FtpSetUser(host, user, pass'-wrong'), '1'
call check 'pwd refused', FtpPwd(), '-1'
call check 'log-on FTPERRNO', ftperrno, 'FTPLOGIN'
why = FtpErrorText()
call check 'log-on reason', left(why, 19), 'log-on refused: 530'
call check 'log-on reply', left(FtpReply(), 4), '530 '
call check 'the reason quotes the reply', pos(FtpReply(), why) > 0, 1
/* FtpErrorText resets FTPERRNO like every call, and changes nothing else. */
call check 'FTPERRNO after FtpErrorText', ftperrno, '0'
call check 'asked twice', FtpErrorText(), why

call check 'set user', FtpSetUser(host, user, pass), '1'
call check 'pwd', FtpPwd(), '0'
call check 'empty after a success', FtpErrorText(), ''

/* A local file that is not there. */
missing = local'/a.txt'
call check 'put missing', FtpPut(missing, 'a.txt'), '-1'
call check 'put missing FTPERRNO', ftperrno, 'FTPLOCALFILE'
call check 'put missing reason', FtpErrorText(),,
  "cannot open local file '"missing"': No such file or directory"
call check 'put missing: no reply', FtpReply(), ''

/* A refusal by the server. */
call check 'delete missing', FtpDelete('no-such-file'), '-1'
why = FtpErrorText()
call check 'delete reason', left(why, 17), 'DELE refused: 550'
call check 'delete reason is one line', pos(lf, why), 0

/* A listing beyond the limit REMFILE_LISTING_MAX sets (read at each
   call) fails with its reason and leaves element 0 at 0. */
root = state'/root'
do i = 1 to 60
  call lineout root'/listed-'right(i, 3, '0')'.txt', 'x'
  call stream root'/listed-'right(i, 3, '0')'.txt', 'c', 'close'
end
call value 'REMFILE_LISTING_MAX', 300, 'ENVIRONMENT'
call check 'listing beyond the limit', FtpLs('.', 'big.'), '-1'
call check 'listing FTPERRNO', ftperrno, 'FTPFAILURE'
call check 'listing reason', pos('REMFILE_LISTING_MAX', FtpErrorText()) > 0, 1
call check 'nothing listed', big.0, '0'
call value 'REMFILE_LISTING_MAX', '', 'ENVIRONMENT'
call check 'listing under the default limit', FtpLs('.', 'big.'), '0'
call check 'all listed', big.0 >= 60, 1

/* Nobody listening. */
call check 'set closed port', FtpSetUser('127.0.0.1:1', user, pass), '1'
call check 'pwd on a closed port', FtpPwd(), '-1'
call check 'connect FTPERRNO', ftperrno, 'FTPCONNECT'
call check 'connect reason', FtpErrorText(), 'cannot connect to 127.0.0.1 port 1: Connection refused'

/* Refused by xferlib itself: its own reason, until remfile is called. */
call check 'nul name', FtpDelete('a' || '00'x || 'b'), '-1'
call check 'nul FTPERRNO', ftperrno, 'FTPCOMMAND'
call check 'nul reason', pos('NUL', FtpErrorText()) > 0, 1
call check 'set user again', FtpSetUser(host, user, pass), '1'
call check 'pwd again', FtpPwd(), '0'
call check 'empty after the next success', FtpErrorText(), ''

call FtpLogoff
if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'all checks passed against' kind
exit 0

mkdir: procedure
  parse arg dir
  address system 'mkdir' dir
  return rc

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

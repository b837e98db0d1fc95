/* FtpReply(): the whole last reply of the server to this thread's latest
   FTP call, all lines joined by LF, never cut; "" when that call got none.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0
lf = '0a'x

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'
call check 'nothing asked yet', FtpReply(), ''

host = '127.0.0.1:'linein(state'/port')
user = linein(state'/user')
pass = linein(state'/password')

call check 'set user', FtpSetUser(host, user, pass), '1'
call check 'delete missing', FtpDelete('no-such-file'), '-1'
errno = ftperrno
why = FtpReply()
call check 'the refusal is explained', left(why, 4), '550 '
call check 'one line', pos(lf, why), 0
/* The gateway resets FTPERRNO on every call, FtpReply's included. */
call check 'FTPERRNO of the delete', errno, 'FTPCOMMAND'
call check 'FTPERRNO after FtpReply', ftperrno, '0'
/* Calls that send nothing leave the reply as it was. */
call check 'set binary', FtpSetBinary('binary'), '1'
call check 'still the refusal', FtpReply(), why

call check 'pwd', FtpPwd('where'), '0'
call check 'pwd reply', left(FtpReply(), 4), '257 '

/* A multi-line reply, longer than the 256 bytes of the interpreter's
   result buffer and the 198 of a reply variable. */
call check 'help', FtpQuote('HELP', 'cut'), '0'
help = FtpReply()
call check 'help is long', length(help) > 256, 1
call check 'help first line', left(help, 4), '214-'
last = substr(help, lastpos(lf, help) + 1)
call check 'help last line', left(last, 4), '214 '
call check 'no line end at the end', right(help, 1) <> lf, 1
call check 'no CR kept', pos('0d'x, help), 0
call check 'the reply variable holds its start', left(help, length(cut)) == cut, 1
call check 'the reply variable is cut', length(cut), 198

call FtpLogoff
call check 'log-off reply', left(FtpReply(), 3), '221'

/* No server at all: no reply. */
call check 'set closed port', FtpSetUser('127.0.0.1:1', user, pass), '1'
call check 'pwd on a closed port', FtpPwd(), '-1'
call check 'no reply without a server', FtpReply(), ''

if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'all checks passed against' kind
exit 0

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

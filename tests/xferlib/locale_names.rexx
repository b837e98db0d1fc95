/* Every FTP function, called by name in three spellings (as a symbol, which
   the interpreter upper-cases; as a literal in its documented mixed case;
   as a literal in lower case), must reach its own handler whatever the
   locale. The test runs under "regina -ltr_TR.UTF-8", where the C library
   does not fold "i" to "I": a name lookup through toupper() sends
   FtpMkDir to CWD, FtpSetBinary to the active-mode setter and FtpPutUnique
   to error 40. Each call is checked by what only its own handler does,
   seen in the server's root folder or in the variables it sets.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load', FtpLoadFuncs('quiet'), '0'

host = '127.0.0.1:'linein(state'/port')
user = linein(state'/user')
pass = linein(state'/password')
root = state'/root'
local = state'/local'
call check 'mkdir local', mkdir(local), 0
call writefile local'/up.txt', 'payload'

do s = 1 to 3
  call say_spelling s
  call check 'FtpSetUser' s, named(s, 'FtpSetUser', 'host, user, pass'), '1'

  /* '0' is a number but no transfer type: only the mode setter says 1. */
  call check 'FtpSetActiveMode' s, named(s, 'FtpSetActiveMode', "'0'"), '1'
  /* 'ascii' is a type but no number: only the type setter says 1. */
  call check 'FtpSetBinary' s, named(s, 'FtpSetBinary', "'ascii'"), '1'
  call check 'FtpSetBinary back' s, named(s, 'FtpSetBinary', "'binary'"), '1'

  call check 'FtpPut' s, named(s, 'FtpPut', "local'/up.txt', 'p"s".txt'"), '0'
  call check 'FtpPut stored' s, readfile(root'/p's'.txt'), 'payload'

  call check 'FtpAppend' s, named(s, 'FtpAppend', "local'/up.txt', 'p"s".txt'"), '0'
  call check 'FtpAppend stored' s, readfile(root'/p's'.txt'), 'payloadpayload'

  before = files_in(root)
  call check 'FtpPutUnique' s, named(s, 'FtpPutUnique', "local'/up.txt', 'p"s".txt'"), '0'
  call check 'FtpPutUnique made a new file' s, files_in(root) - before, 1
  call check 'FtpPutUnique kept the old' s, readfile(root'/p's'.txt'), 'payloadpayload'

  call check 'FtpGet' s, named(s, 'FtpGet', "local'/g"s".txt', 'p"s".txt'"), '0'
  call check 'FtpGet fetched' s, readfile(local'/g's'.txt'), 'payloadpayload'

  call check 'FtpRename' s, named(s, 'FtpRename', "'p"s".txt', 'r"s".txt'"), '0'
  call check 'FtpRename moved' s, exists(root'/r's'.txt') exists(root'/p's'.txt'), '1 0'

  call check 'FtpDelete' s, named(s, 'FtpDelete', "'r"s".txt'"), '0'
  call check 'FtpDelete removed' s, exists(root'/r's'.txt'), 0

  call check 'FtpMkDir' s, named(s, 'FtpMkDir', "'d"s"'"), '0'
  call check 'FtpMkDir made' s, exists_dir(root'/d's), 1

  call check 'FtpChDir' s, named(s, 'FtpChDir', "'d"s"'"), '0'
  drop where
  call check 'FtpPwd' s, named(s, 'FtpPwd', "'where'"), '0'
  call check 'FtpPwd in the new folder' s, where, '/d's
  call check 'FtpChDir back' s, FtpChDir('/'), '0'

  call check 'FtpRmDir' s, named(s, 'FtpRmDir', "'d"s"'"), '0'
  call check 'FtpRmDir removed' s, exists_dir(root'/d's), 0

  /* pyftpdlib takes no wildcards: "." lists a folder that holds one file. */
  call check 'listing folder' s, mkdir(root'/ls's), 0
  call writefile root'/ls's'/listed'
  call check 'FtpChDir to the listing' s, FtpChDir('ls's), '0'
  drop short. long.
  call check 'FtpLs' s, named(s, 'FtpLs', "'.', 'short.'"), '0'
  call check 'FtpLs names only' s, short.0 short.1, '1 listed'
  call check 'FtpDir' s, named(s, 'FtpDir', "'.', 'long.'"), '0'
  call check 'FtpDir long form' s, long.0 (word(long.1, words(long.1)) == 'listed') (long.1 <> 'listed'), '1 1 1'
  call check 'FtpChDir back from the listing' s, FtpChDir('/'), '0'

  /* The facts of one file: only FtpFileInfo sets a stem's .type. */
  drop one.
  call check 'FtpFileInfo' s, named(s, 'FtpFileInfo', "'ls"s"/listed', 'one.'") one.type, '0 file'
  /* Only FtpListInfo sets .name under a number. */
  drop facts.
  call check 'FtpListInfo' s, named(s, 'FtpListInfo', "'ls"s"', 'facts.'") facts.0 facts.1.name, '0 1 listed'
  /* A resumed upload of a file the server does not have is the whole file. */
  call check 'FtpReput' s, named(s, 'FtpReput', "local'/up.txt', 'ru"s".txt'"), '0'
  call check 'FtpReput stored' s, readfile(root'/ru's'.txt'), 'payload'
  call check 'FtpLastTransfer' s, named(s, 'FtpLastTransfer', "'last.'") last.bytes, '0 7'
  call writefile local'/rg's'.txt', 'pay'
  call check 'FtpReget' s, named(s, 'FtpReget', "local'/rg"s".txt', 'ru"s".txt'"), '0'
  call check 'FtpReget fetched the rest' s, readfile(local'/rg's'.txt'), 'payload'
  /* 'off' is neither a type nor a number: only FtpProgress says 1. */
  call check 'FtpProgress' s, named(s, 'FtpProgress', "'off'"), '1'

  drop reply
  call check 'FtpQuote' s, named(s, 'FtpQuote', "'NOOP', 'reply'"), '0'
  call check 'FtpQuote reply' s, left(reply, 3), '200'
  call check 'FtpSite' s, named(s, 'FtpSite', "'HELP'"), '0'
  drop system
  call check 'FtpSys' s, named(s, 'FtpSys', "'system'"), system
  call check 'FtpSys text' s, system <> '' & system <> '-1', 1

  call check 'FtpReply after FtpSys' s, left(named(s, 'FtpReply', ''), 3), '215'

  /* A second server that refuses connections: only FtpProxy takes ten
     arguments without error 40, and it fails on the connection. */
  proxy_args = "host, user, pass, , '127.0.0.1:1', 'x', 'y', , 'a', 'b'"
  call check 'FtpProxy' s, named(s, 'FtpProxy', proxy_args) ftperrno, '-1 FTPCONNECT'
  call check 'FtpErrorText after FtpProxy' s, named(s, 'FtpErrorText', ''),,
    'cannot connect to 127.0.0.1 port 1: Connection refused'

  drop version
  call check 'FtpVersion' s, named(s, 'FtpVersion', "'version'") version, ' 2.1'

  /* The trace switch ignores its argument; FtpVersion would set it. */
  drop version
  call check 'FtpTrace on' s, named(s, 'FtpTrace', "'version'"), ''
  call check 'FtpTrace left the variable' s, symbol('version'), 'LIT'
  call check 'FtpTrace off' s, FtpTrace(), ''

  /* Two arguments, the second a number: only FtpPing answers with a round
     trip or a PING name (FtpSetUser raises 40, a transfer says -1). */
  r = named(s, 'FtpPing', "'127.0.0.1', '8'")
  call check 'FtpPing' s '['r']', (datatype(r, 'W') & r > 0) | left(r, 4) == 'PING', 1

  call check 'FtpLogoff' s, named(s, 'FtpLogoff', ''), '0'
  /* The settings are empty now, so the next call cannot log on. */
  call check 'FtpPwd after FtpLogoff' s, FtpPwd(), '-1'
end

call check 'FtpDropFuncs', named(1, 'FtpDropFuncs', ''), ''
call check 'FtpGet gone', RxFuncQuery('FtpGet'), 1
call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'load again', FtpLoadFuncs('quiet'), '0'
call check 'FtpDropFuncs lower case', named(3, 'FtpDropFuncs', ''), ''
call check 'FtpGet gone again', RxFuncQuery('FtpGet'), 1

if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'all checks passed against' kind
exit 0

/* ---- helpers ---- */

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

say_spelling: procedure
  parse arg n
  say 'spelling' word('symbol mixed-case lower-case', n)
  return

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
  if data <> '' then call charout path, data
  call stream path, 'c', 'close'
  return

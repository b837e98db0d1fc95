/* The example examples/ftp-mirror.rexx against a real server: a folder
   with a binary file, an empty file and a subfolder goes up and comes back,
   and diff confirms both the server's copy and the one that came back.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
trace off
parse arg kind state .
src = state'/src'
back = state'/back'
address system 'mkdir -p' src'/sub/deeper'
call writefile src'/all.bin', xrange('00'x, 'ff'x) || copies('0d0a'x, 3)
call writefile src'/empty.txt', ''
call writefile src'/sub/notes.txt', 'first' || '0a'x || 'second' || '0a'x
call writefile src'/sub/deeper/big.dat', copies(xrange('00'x, 'ff'x), 300)

call value 'FTP_PASSWORD', linein(state'/password'), 'ENVIRONMENT'
host = linein(state'/host') /* 127.0.0.1:PORT, or ftpes:// or ftps:// over TLS */
user = linein(state'/user')
/* The served root as the server names it: '' for FTP ("/" there). */
home = linein(state'/home')
address system 'regina ../../examples/ftp-mirror.rexx' host user src home'/mirror' back
if rc <> 0 then do
  say 'FAIL: ftp-mirror.rexx ended with' rc
  exit 1
end
address system 'diff -r' src state'/root/mirror'
if rc <> 0 then do
  say 'FAIL: the server copy differs'
  exit 1
end
address system 'diff -r' src back
if rc <> 0 then do
  say 'FAIL: the copy that came back differs'
  exit 1
end
say 'mirror checked against' kind
exit 0

writefile: procedure
  parse arg path, data
  call stream path, 'c', 'open write replace'
  call charout path, data
  call stream path, 'c', 'close'
  return

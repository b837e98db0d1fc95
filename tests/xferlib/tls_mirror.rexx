/* The example examples/ftps-mirror.rexx against a TLS server: trusted
   through a CA file, then through the pin of the server's key with no CA
   file at all, and refused for a plain host text before anything is sent
   (the server's log shows no session).
   Arguments: KIND STATEDIR (from run_with_servers.sh, a TLS kind). */
options NOEXT_COMMANDS_AS_FUNCS
trace off
parse arg kind state .
failures = 0
src = state'/src'
address system 'mkdir -p' src'/sub/deeper'
call writefile src'/all.bin', xrange('00'x, 'ff'x) || copies('0d0a'x, 3)
call writefile src'/empty.txt', ''
call writefile src'/sub/notes.txt', 'first' || '0a'x || 'second' || '0a'x
call writefile src'/sub/deeper/big.dat', copies(xrange('00'x, 'ff'x), 300)

call value 'FTP_PASSWORD', linein(state'/password'), 'ENVIRONMENT'
host = linein(state'/host')
user = linein(state'/user')
ca = value('REMFILE_CA_FILE', , 'ENVIRONMENT')
pin = linein(left(ca, lastpos('/', ca))'good.pin')
call value 'REMFILE_CA_FILE', '', 'ENVIRONMENT'
mirror = 'regina ../../examples/ftps-mirror.rexx'

address system mirror host user src '/mirror1' state'/back1' ca
call check 'with the CA file', rc, 0
call check 'CA file copy', same(src, state'/root/mirror1'), 0
address system mirror host user src '/mirror2' state'/back2' pin
call check 'with the pin', rc, 0
call check 'pinned copy', same(src, state'/back2'), 0
address system mirror host user src '/mirror3' state'/back3'
call check 'neither CA file nor pin', rc, 1
plain = substr(host, pos('://', host) + 3)
before = connections(state'/log')
address system mirror plain user src '/mirror4' state'/back4' ca
call check 'plain host text refused', rc, 2
call check 'no connection for it', connections(state'/log'), before
call check 'connections were counted', before > 0, 1

if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'TLS mirror checked against' kind
exit 0

/* Sessions the server logged (vsftpd: one CONNECT line each). */
connections: procedure
  parse arg log
  n = 0
  call stream log, 'c', 'open read'
  do while lines(log) > 0
    if pos('CONNECT: Client', linein(log)) > 0 then n = n + 1
  end
  call stream log, 'c', 'close'
  return n

same: procedure
  parse arg a, b
  address system 'diff -r' a b
  return rc

check: procedure expose failures
  parse arg what, got, want
  if got \== want then do
    say 'FAIL' what': got ['got'] want ['want']'
    failures = failures + 1
  end
  return

writefile: procedure
  parse arg path, data
  call stream path, 'c', 'open write replace'
  call charout path, data
  call stream path, 'c', 'close'
  return

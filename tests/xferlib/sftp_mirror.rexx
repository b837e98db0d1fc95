/* The example examples/sftp-mirror.rexx against a real SFTP server,
   logging on by an SSH key file (REMFILE_SSH_KEY, no password): a folder
   with a binary file, an empty file and subfolders goes up into a
   relative remote folder (below the log-in folder) and comes back, and
   diff confirms both copies. Then the same host with its key not on
   file: the example must stop with its host-key message and send nothing.
   Arguments: KIND STATEDIR (from run_with_servers.sh, an SFTP kind). */
options NOEXT_COMMANDS_AS_FUNCS
trace off
parse arg kind state .
failures = 0
src = state'/src'
back = state'/back'
address system 'mkdir -p' src'/sub/deeper' state'/userhome/.ssh'
call writefile src'/all.bin', xrange('00'x, 'ff'x) || copies('0d0a'x, 3)
call writefile src'/empty.txt', ''
call writefile src'/sub/notes.txt', 'first' || '0a'x || 'second' || '0a'x
call writefile src'/sub/deeper/big.dat', copies(xrange('00'x, 'ff'x), 3000)

/* A key of the test's own, the server told to take it; a HOME of its own
   so no key of the machine's user takes part. */
address system 'ssh-keygen -q -t ed25519 -N "" -C test -f' state'/key'
address system 'cat' state'/key.pub >>' state'/authorized_keys'
call value 'HOME', state'/userhome', 'ENVIRONMENT'
call value 'SSH_AUTH_SOCK', '', 'ENVIRONMENT'
call value 'SFTP_PASSWORD', '', 'ENVIRONMENT'
call value 'REMFILE_SSH_KEY', state'/key', 'ENVIRONMENT'

host = linein(state'/host') /* sftp://127.0.0.1:PORT */
user = linein(state'/user')
address system 'regina ../../examples/sftp-mirror.rexx' host user src 'rel/mirror' back
call check 'the example ends with', rc, 0
address system 'diff -r' src state'/root/rel/mirror'
call check 'the server copy differs', rc, 0
address system 'diff -r' src back
call check 'the copy that came back differs', rc, 0

/* The host without the scheme, its key not on file. */
empty = state'/empty_known_hosts'
call writefile empty, ''
saved = value('REMFILE_KNOWN_HOSTS', empty, 'ENVIRONMENT')
parse var host 'sftp://' bare
address system 'regina ../../examples/sftp-mirror.rexx' bare user src 'other' state'/back2' ,
  with output stem out.
call check 'unknown key ends with', rc, 1
call check 'unknown key says why', pos('host key', out.1) > 0, 1
call check 'nothing made on the server', stream(state'/root/other', 'c', 'query exists'), ''
call check 'known_hosts left empty', chars(empty), 0
call value 'REMFILE_KNOWN_HOSTS', saved, 'ENVIRONMENT'

if failures > 0 then do
  say failures 'check(s) failed against' kind
  exit 1
end
say 'sftp mirror checked against' kind
exit 0

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

writefile: procedure
  parse arg path, data
  call stream path, 'c', 'open write replace'
  call charout path, data
  call stream path, 'c', 'close'
  return

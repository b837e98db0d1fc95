/* FtpTrace: runs trace_calls.rexx in a child interpreter and compares the
   trace lines on its standard error, one by one, with the lines it expects,
   and checks that the password, and the secrets of raw commands, appear
   nowhere in them.
   Arguments: KIND STATEDIR (from run_with_servers.sh). */
options NOEXT_COMMANDS_AS_FUNCS
parse arg kind state .
failures = 0
expected = state'/trace.expected'
actual = state'/trace.err'
address system 'regina ./trace_calls.rexx' state '>'expected '2>'actual
if rc <> 0 then do
  say 'FAIL: trace_calls.rexx ended with' rc
  exit 1
end
password = linein(state'/password')
tmpdir = value('TMPDIR', , 'ENVIRONMENT')
if tmpdir = '' then tmpdir = '/tmp'
prefix = tmpdir'/xferlib-list-'

n = 0
do while lines(expected) > 0
  want = linein(expected)
  n = n + 1
  got = linein(actual)
  if pos(password, got) > 0 then call fail n, 'the password is shown:' got
  if pos('TopSecret99', got) > 0 then call fail n, 'a quoted secret is shown:' got
  at = pos('<TMP>', want)
  if at = 0 then do
    if got \== want then call fail n, 'got ['got'] want ['want']'
    iterate
  end
  /* The temporary file is a fresh mkstemp name in the temporary folder. */
  head = left(want, at - 1)
  tail = substr(want, at + 5)
  name = substr(got, at, length(got) - length(head) - length(tail))
  if left(got, length(head)) \== head | right(got, length(tail)) \== tail then
    call fail n, 'got ['got'] want ['want']'
  else if left(name, length(prefix)) \== prefix | length(name) <> length(prefix) + 6 then
    call fail n, 'temporary file' name
  else if stream(name, 'c', 'query exists') \= '' then
    call fail n, 'temporary file' name 'left behind'
end
if n < 20 then call fail n, 'only' n 'lines expected'
do while lines(actual) > 0
  call fail n, 'a line too many: ['linein(actual)']'
end
if failures > 0 then exit 1
say 'all' n 'trace lines as expected'
exit 0

fail: procedure expose failures
  parse arg line, text
  say 'FAIL line' line':' text
  failures = failures + 1
  return

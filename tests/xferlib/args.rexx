/* Loading, the gateway's error reset and every argument rule of the FTP
   functions: each refused call must raise error 40 before anything is sent.
   The log-on settings point at a closed port, so a call that did reach
   remfile would leave FTPERRNO at a failure name instead of "0". No server
   is needed. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call check 'first load', FtpLoadFuncs('quiet'), '0'
call check 'load sets FTPERRNO', ftperrno, '0'
/* Every name is registered already (RXFUNC_DEFINED): still a success. */
call check 'second load', FtpLoadFuncs('quiet'), '0'
call check 'FtpGet registered', RxFuncQuery('FtpGet'), '0'

closed = '127.0.0.1:1'
call check 'settings', FtpSetUser(closed, 'nobody', 'secret'), '1'

/* Each line: a call that breaks the argument rules. */
call expect40 "FtpSetUser('h', 'u')"
call expect40 "FtpSetUser(copies('h', 200), 'u', 'p')"
call expect40 "FtpSetUser('h', 'u', 'p', copies('a', 250))"
call expect40 "FtpGet('a')"
call expect40 "FtpGet('a', 'b', 'binary', 'x')"
call expect40 "FtpGet('   ', 'b')"
call expect40 "FtpGet('a', '  ')"
call expect40 "FtpGet('', 'b')"
call expect40 "FtpGet(, 'b')"
call expect40 "FtpGet('a', 'b', 'ebcdic')"
call expect40 "FtpGet('a', 'b', '')"
call expect40 "FtpPut('a', 'b', 'binary', 'x')"
call expect40 "FtpPut('   ', 'b')"
call expect40 "FtpPutUnique('a')"
call expect40 "FtpAppend('a', 'b', 'x', 'y')"
call expect40 "FtpDelete()"
call expect40 "FtpDelete('a', 'b')"
call expect40 "FtpDelete('  ')"
call expect40 "FtpRename('a')"
call expect40 "FtpRename('a', ' ')"
call expect40 "FtpRename('a', 'b', 'c')"
call expect40 "FtpLs('*')"
call expect40 "FtpLs('*', '')"
call expect40 "FtpLs('*', '   ')"
call expect40 "FtpLs('', 'L.')"
call expect40 "FtpDir('*', 'L.', 'x')"
call expect40 "FtpChDir()"
call expect40 "FtpChDir('a', 'b')"
call expect40 "FtpMkDir()"
call expect40 "FtpRmDir('a', 'b')"
call expect40 "FtpSys()"
call expect40 "FtpSys('a', 'b')"
call expect40 "FtpQuote()"
call expect40 "FtpQuote('')"
call expect40 "FtpQuote('    ')"
call expect40 "FtpQuote('NOOP', 'r', 'x')"
call expect40 "FtpQuote(, 'r')"
call expect40 "FtpSite()"
call expect40 "FtpSite('  ')"
call expect40 "FtpSite('a', 'b')"
call expect40 "FtpProxy('h','u','p',,'h','u','p',,'f1')"
call expect40 "FtpProxy('h','u','p',,'h','u','p',,'f1','f2','binary','x')"
call expect40 "FtpProxy(' ','u','p',,'h','u','p',,'f1','f2')"
call expect40 "FtpProxy('h','u','p',,'h',,'p',,'f1','f2')"
call expect40 "FtpProxy('h','u','p',,'h','u','p',,'f1','  ')"
call expect40 "FtpProxy('h','u','p',,'h','u','p',,,'f2')"
call expect40 "FtpPing('127.0.0.1')"
call expect40 "FtpPing('127.0.0.1', '5x')"
call expect40 "FtpPing('127.0.0.1', '')"
call expect40 "FtpPing('  ', 56)"
call expect40 "FtpPing(, 56)"
call expect40 "FtpPing('127.0.0.1', 56, 1)"
call expect40 "FtpReget('a')"
call expect40 "FtpReget('a', 'b', 'binary', 'x')"
call expect40 "FtpReget('  ', 'b')"
call expect40 "FtpReget('a', 'b', 'ebcdic')"
call expect40 "FtpReput(, 'b')"
call expect40 "FtpReput('a', '   ')"
call expect40 "FtpListInfo('.')"
call expect40 "FtpListInfo('.', '  ')"
call expect40 "FtpListInfo('.', 'L.', 'x')"
call expect40 "FtpFileInfo('a')"
call expect40 "FtpFileInfo('  ', 'F.')"
call expect40 "FtpFileInfo('a', '')"
call expect40 "FtpProgress()"
call expect40 "FtpProgress('maybe')"
call expect40 "FtpProgress('on', 'x')"
call expect40 "FtpLastTransfer()"
call expect40 "FtpLastTransfer(' ')"
call expect40 "FtpLastTransfer('T.', 'x')"

/* A refused listing sets nothing, not even element 0. */
L.0 = 'untouched'
call expect40 "FtpLs('*', '')"
call check 'refused listing', L.0, 'untouched'
call expect40 "FtpListInfo('.', 'L.', 'x')"
call check 'refused listing with facts', L.0, 'untouched'
/* A failed one says "nothing listed"; a failed FtpFileInfo leaves no
   stale facts, and FtpLastTransfer tells of no transfer yet. */
call check 'FtpListInfo closed port', FtpListInfo('', 'L.') ftperrno L.0, '-1 FTPCONNECT 0'
F.size = 'stale'
call check 'FtpFileInfo closed port', FtpFileInfo(' a ', 'F.') ftperrno, '-1 FTPCONNECT'
call check 'FtpFileInfo facts emptied', F.name'|'F.type'|'F.size'|'F.modified'|'F.perm, 'a||||'
call check 'FtpLastTransfer before any', FtpLastTransfer('T.') T.bytes T.seconds, '0 0 0.000'
call check 'FtpProgress on', FtpProgress(' ON '), '1'
call check 'FtpProgress off', FtpProgress('off'), '1'
/* ASCII is refused before anything is sent: FTPCOMMAND, not FTPCONNECT. */
call check 'FtpReget ascii', FtpReget('a', 'b', 'ascii') ftperrno, '-1 FTPCOMMAND'
call check 'FtpReput ascii', FtpReput('a', 'b', 'A') ftperrno, '-1 FTPCOMMAND'
call check 'FtpReget ascii reason', FtpErrorText(), ,
  'a resumed transfer must be binary: offsets differ after line-end conversion'
/* The type of a resumed transfer holds for that call only. */
call FtpSetBinary 'binary'
call check 'FtpReget binary', FtpReget('a', 'b', 'binary') ftperrno, '-1 FTPCONNECT'
/* A refused FtpSetUser changed nothing: the closed port is still in force. */
call check 'refused set user keeps host', FtpGet('nofile', 'nofile'), '-1'
call check 'FTPERRNO after a failed call', ftperrno, 'FTPCONNECT'
/* FtpPwd counts no arguments: extra ones are ignored and the call is made. */
where = 'stale'
call check 'FtpPwd with extra arguments', FtpPwd('where', 'x', 'y'), '-1'
call check 'FtpPwd with extra arguments FTPERRNO', ftperrno where, 'FTPCONNECT '
/* The gateway resets FTPERRNO on the next call, and a success leaves it 0. */
call check 'FtpSetBinary ascii', FtpSetBinary('ascii'), '1'
call check 'FTPERRNO reset', ftperrno, '0'

/* An unknown type word in FtpProxy is a refused transfer, not error 40. */
call check 'proxy unknown type', ,
  FtpProxy(closed, 'u', 'p', , closed, 'u', 'p', , 'f1', 'f2', 'ebcdic'), '0'
call check 'proxy unknown type FTPERRNO', ftperrno, '0'

/* Names written in any case reach the same handler. */
call check 'mixed-case name', 'fTpSeTbInArY'('binary'), '1'
call check 'lower-case name', 'ftpsetbinary'('Ascii'), '1'

/* Setting functions without any argument do nothing and are not errors. */
call check 'FtpSetUser()', FtpSetUser(), '0'
call check 'FtpSetBinary()', FtpSetBinary(), '0'
call check 'FtpSetActiveMode()', FtpSetActiveMode(), '0'
call check 'FtpSetBinary unknown', FtpSetBinary('ebcdic'), '0'
call check 'FtpSetBinary blanks', FtpSetBinary('   '), '1'
call check 'FtpSetActiveMode not a number', FtpSetActiveMode('one'), '0'

/* Version, trace switch and the ping of a name the resolver refuses. */
call FtpVersion ' ver '
call check 'FtpVersion', ver, '2.1'
call check 'FtpVersion result', FtpVersion(), ''
call check 'FtpTrace result', FtpTrace(), ''
call FtpTrace
call check 'FtpPing unknown host', FtpPing(copies('x', 64)'.invalid', 56), 'PINGHOST'
call check 'FtpPing keeps FTPERRNO', ftperrno, '0'

/* Dropping removes every name and the load function. */
call check 'FtpDropFuncs result', FtpDropFuncs(), ''
call check 'FtpGet dropped', RxFuncQuery('FtpGet'), '1'
call check 'FtpPing dropped', RxFuncQuery('FtpPing'), '1'
call check 'FtpLoadFuncs dropped', RxFuncQuery('FtpLoadFuncs'), '1'

if failures > 0 then do
  say failures 'check(s) failed'
  exit 1
end
say 'all checks passed'
exit 0

expect40: procedure expose failures ftperrno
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
  else if ftperrno <> '0' then do
    say 'FAIL (a call was made, FTPERRNO' ftperrno'):' expression
    failures = failures + 1
  end
  return

check: procedure expose failures
  parse arg label, got, want
  if got == want then return
  say 'FAIL' label': got ['got'] want ['want']'
  failures = failures + 1
  return

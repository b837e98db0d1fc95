/* Child of trace.rexx: makes one call of every traced function with the
   trace switched on, then one with it off again. Its standard error is the
   trace; on standard output it writes the line it expects for each call,
   with "<TMP>" where the listing's temporary file name goes.
   Argument: STATEDIR of a running server. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg state .
call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call FtpLoadFuncs 'quiet'

h = '127.0.0.1:'linein(state'/port'); u = linein(state'/user'); p = linein(state'/password')
local = state'/trace-local.txt'
back = state'/trace-back.txt'
call charout local, 'traced' || '0a'x
call stream local, 'c', 'close'

call FtpTrace
call FtpSetUser h, u, p
s = h','u',********,,'   /* the settings (and an empty account) as every line shows them */

call expect (FtpSetActiveMode(0) = 1) - 1, 'ftpsetactivemode('s'0)'
call expect FtpPut(local, 'tr.txt', 'ascii'), 'ftpput('s || local',tr.txt,1)'
call expect FtpGet(back, 'tr.txt'), 'ftpget('s || back",tr.txt,'w',1)"
call expect FtpAppend(local, 'tr.txt', 'binary'), 'ftpappend('s || local',tr.txt,3)'
call expect FtpPutUnique(local, 'tr.txt'), 'ftpputunique('s || local',tr.txt,3)'
call expect FtpRename('tr.txt', 'tr2.txt'), 'ftprename('s'tr.txt,tr2.txt)'
call expect FtpDelete('tr2.txt'), 'ftpdelete('s'tr2.txt)'
call expect FtpDelete('tr2.txt'), 'ftpdelete('s'tr2.txt)'
call expect FtpMkDir('td'), 'ftpmkdir('s'td)'
call expect FtpChDir('td'), 'ftpchdir('s'td)'
r = FtpPwd('where')
call expect r, 'ftppwd('s || where')'
call expect FtpLs('   ', 'L.'), 'ftpls('s'<TMP>,*)'
call expect FtpDir('.', 'D.'), 'ftpdir('s'<TMP>,.)'
call expect FtpChDir(''), 'ftpchdir('s'(null))'
call expect FtpChDir('/'), 'ftpchdir('s'/)'
call expect FtpRmDir('td'), 'ftprmdir('s'td)'
call expect FtpQuote('NOOP'), 'ftpquote('s'NOOP)'
r = FtpQuote('NOOP', 'reply')
call expect r, 'ftpquotereply('s'NOOP,'reply')'
call expect FtpSite('HELP'), 'ftpsite('s'HELP)'
r = FtpSys('systype')
call expect (r \== '-1') - 1, 'ftpsys('s || systype')'
/* A password or an account in a raw or site command is masked as in
   remfile's own trace, in any case. */
call expect FtpQuote('PASS TopSecret99'), 'ftpquote('s'PASS ********)'
call expect FtpQuote(' pass  TopSecret99'), 'ftpquote('s'pass ********)'
r = FtpQuote('Acct TopSecret99', 'reply')
call expect r, 'ftpquotereply('s'Acct ********,'reply')'
call expect FtpSite('PASS TopSecret99'), 'ftpsite('s'PASS ********)'
/* Neither of these writes a trace line. */
call FtpProxy h, u, p, , h, u, p, , 'x1', 'no-such-file'
call FtpPing copies('x', 64)'.invalid', 56
/* Log-off writes no line, and empties what the next call passes. */
call FtpLogoff
call expect FtpGet(back, 'tr.txt'), "ftpget(,,********,,"back",tr.txt,'w',3)"
/* Switched off again: no more lines. */
call FtpTrace
call FtpDelete 'no-such-file'
exit 0

/* The expected line of a call whose outcome (0 or -1) is given, with the
   error number that FTPERRNO names. */
expect: procedure expose ftperrno
  parse arg rc, text
  names = 'FTPSERVICE FTPHOST FTPSOCKET FTPCONNECT FTPLOGIN FTPABORT FTPLOCALFILE',
          'FTPDATACONN FTPCOMMAND FTPPROXYTHIRD FTPNOPRIMARY FTPNOXLATETBL FTPFAILURE'
  number = wordpos(ftperrno, names)
  if number = 0 then number = ftperrno
  say rc '=' text'; FTPERRNO =' number
  return

/* Demo of the REXX FTP functions against the server 30-xferlib.sh starts:
   log on, upload two files, list the folder, download them again, compare,
   log off. The password comes from the environment, never the command line.
   Arguments: HOST:PORT USER WORKDIR */
options NOEXT_COMMANDS_AS_FUNCS
parse arg host user work .
password = value('XFERLIB_DEMO_PASSWORD', , 'ENVIRONMENT')

call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
call FtpLoadFuncs          /* prints the banner */
call FtpVersion 'version'
say 'xferlib version' version

call FtpSetUser host, user, password
call FtpSys 'system'
say 'server system type:' system

/* Two local files to send: some text and every byte value. */
call charout work'/hello.txt', 'Hello from REXX' || '0a'x || 'over FTP' || '0a'x
call stream work'/hello.txt', 'c', 'close'
call charout work'/bytes.bin', xrange('00'x, 'ff'x)
call stream work'/bytes.bin', 'c', 'close'

call show 'FtpMkDir demo', FtpMkDir('demo')
call show 'FtpChDir demo', FtpChDir('demo')
call show 'FtpPut hello.txt (ascii)', FtpPut(work'/hello.txt', 'hello.txt', 'ascii')
call show 'FtpPut bytes.bin (binary)', FtpPut(work'/bytes.bin', 'bytes.bin', 'binary')
call FtpPwd 'here'
say 'remote folder:' here

call show 'FtpDir', FtpDir('.', 'listing.')
do i = 1 to listing.0
  say '   ' listing.i
end

call show 'FtpGet hello.txt', FtpGet(work'/hello.back', 'hello.txt', 'ascii')
call show 'FtpGet bytes.bin', FtpGet(work'/bytes.back', 'bytes.bin', 'binary')
same = 0
do f = 1 to 2
  parse value word('hello.txt bytes.bin', f) with name '.' ext
  if read(work'/'name'.'ext) == read(work'/'name'.back') then do
    say name'.'ext 'came back identical'
    same = same + 1
  end
  else say name'.'ext 'DIFFERS after the round trip'
end

call FtpLogoff
call FtpDropFuncs
if same <> 2 then exit 1
say 'done'
exit 0

show: procedure expose ftperrno
  parse arg what, result
  say left(what, 28) '->' result '(FTPERRNO' ftperrno')'
  return

read: procedure
  parse arg path
  call stream path, 'c', 'open read'
  data = charin(path, 1, chars(path))
  call stream path, 'c', 'close'
  return data

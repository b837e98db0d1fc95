/* sftp-mirror.rexx: copies a local folder, subfolders included, to an SFTP
   server, copies it back into a second local folder, and checks that
   every file came back identical: the same functions as for FTP, with
   the host given as sftp://HOST[:PORT].

     regina sftp-mirror.rexx [sftp://]HOST[:PORT] USER LOCALDIR REMOTEDIR BACKDIR

   Log-on: by SSH key unless SFTP_PASSWORD is set (never on the command
   line): the SSH agent, then the key file REMFILE_SSH_KEY (with
   REMFILE_SSH_KEY_PASSPHRASE), then ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
   The server's host key must be on file (~/.ssh/known_hosts, or the file
   REMFILE_KNOWN_HOSTS names) or pinned (REMFILE_SSH_HOSTKEY=SHA256:...);
   REMFILE_SSH_ACCEPT_NEW=1 files a host's first key, as "ssh -o
   StrictHostKeyChecking=accept-new" does.

   REMOTEDIR is made on the server if needed; a relative one is taken from
   the folder the server puts you in at log-on (usually your home).
   BACKDIR must not exist yet. Exit status 0 when every file is identical,
   1 when one differs or any transfer failed (each is named), 2 on a
   usage error.

   Names from the server (and the folders given) never become part of a
   shell command: each reaches the shell in the environment variable
   MIRROR_PATH, which the command names, so a folder on the server called
   $(touch x) is made as a folder of that name and runs nothing. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg host user localdir remotedir backdir .
if backdir = '' then do
  say 'usage: regina sftp-mirror.rexx [sftp://]HOST[:PORT] USER LOCALDIR REMOTEDIR BACKDIR'
  say '       (log-on by SSH key, or by the password in SFTP_PASSWORD)'
  exit 2
end
if translate(left(host, 7)) <> 'SFTP://' then host = 'sftp://'host
password = value('SFTP_PASSWORD', , 'ENVIRONMENT')

if RxFuncAdd('FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs') <> 0 then
  call give_up 'cannot load xferlib (libxferlib.so not found on the library path)'
call FtpLoadFuncs 'quiet'
/* FtpSetUser leaves a setting alone when its argument is empty, and the
   password starts as a placeholder; FtpLogoff empties all settings, so
   after it an omitted password stays empty, which asks for key log-on. */
call FtpLogoff
if password = '' then call FtpSetUser host, user, ''
else call FtpSetUser host, user, password
problems = 0

/* The first call opens the connection: a refused host key is FTPCONNECT,
   a refused log-on FTPLOGIN. */
if FtpPwd('home') <> 0 then do
  select
    when ftperrno = 'FTPCONNECT' then
      call give_up 'cannot connect to' host '(is its host key on file?)'
    when ftperrno = 'FTPLOGIN' then
      call give_up 'the server refused the log-on of' user
    otherwise
      call give_up 'cannot reach' host':' ftperrno
  end
end

/* Every remote path below is absolute: the script changes folders on the
   server while it checks them, which would move a relative path. */
if left(remotedir, 1) <> '/' then do
  if right(home, 1) <> '/' then home = home'/'
  remotedir = home || remotedir
end

/* The local files, as paths relative to LOCALDIR. */
call value 'MIRROR_PATH', localdir, 'ENVIRONMENT'
address system 'cd -- "$MIRROR_PATH" && find . -type f | sed "s|^\./||" | sort' with output stem files.
if rc <> 0 then call give_up 'cannot read' localdir

/* Up: make each remote folder once, then put the files. */
put = 0
call make_remote remotedir
made. = 0
do i = 1 to files.0
  folder = remotedir
  rest = files.i
  do while pos('/', rest) > 0
    parse var rest part '/' rest
    folder = folder'/'part
    if \made.folder then do
      call make_remote folder
      made.folder = 1
    end
  end
  if FtpPut(localdir'/'files.i, remotedir'/'files.i) = 0 then
    put = put + 1
  else
    call problem 'put' files.i 'failed:' ftperrno
end
say 'put' put 'of' files.0 'file(s) to' host':'remotedir

/* Down: walk the remote folder; a name FtpChDir accepts is a folder. */
got = 0
call fetch_folder remotedir, backdir
say 'got' got 'file(s) back into' backdir

/* Compare every local file with its copy. */
do i = 1 to files.0
  if read_file(localdir'/'files.i) \== read_file(backdir'/'files.i) then
    call problem files.i 'differs after the round trip'
end
if got <> files.0 then call problem 'got' got 'file(s) back for' files.0 'sent'

call FtpLogoff
call FtpDropFuncs
if problems > 0 then do
  say problems 'problem(s)'
  exit 1
end
say 'all' files.0 'file(s) identical'
exit 0

make_remote: procedure expose problems ftperrno
  parse arg folder
  /* Each folder on the way is made first (an absolute path's parents may
     not exist yet). An existing folder is fine: only a folder we cannot
     enter is not. */
  path = ''
  rest = strip(folder, 'T', '/')
  if left(rest, 1) = '/' then do
    path = '/'
    rest = substr(rest, 2)
  end
  do while rest <> ''
    parse var rest part '/' rest
    if part = '' then iterate
    if path = '' | path = '/' then path = path || part
    else path = path'/'part
    call FtpMkDir path
  end
  if FtpChDir(folder) <> 0 then call problem 'cannot make' folder':' ftperrno
  return

fetch_folder: procedure expose problems got ftperrno
  parse arg remote, local
  if shell('mkdir -p -- "$MIRROR_PATH"', local) <> 0 then do
    call problem 'cannot make the local folder' local
    return
  end
  if FtpChDir(remote) <> 0 then do
    call problem 'cannot enter' remote':' ftperrno
    return
  end
  if FtpLs('.', 'names.') <> 0 then do
    call problem 'cannot list' remote':' ftperrno
    return
  end
  do n = 1 to names.0
    name = names.n
    if FtpChDir(remote'/'name) = 0 then
      call fetch_folder remote'/'name, local'/'name
    else if FtpGet(local'/'name, remote'/'name) = 0 then
      got = got + 1
    else
      call problem 'get' remote'/'name 'failed:' ftperrno
  end
  return

read_file: procedure
  parse arg path
  /* Only a plain file counts (a folder of that name came back instead);
     trace off: a failing test is an answer here, not an error to show. */
  trace off
  if shell('test -f "$MIRROR_PATH"', path) <> 0 then return '<not a file>'
  call stream path, 'c', 'open read'
  data = charin(path, 1, chars(path))
  call stream path, 'c', 'close'
  return data

problem: procedure expose problems
  say 'problem:' arg(1)
  problems = problems + 1
  return

give_up:
  say arg(1)
  exit 1

/* Runs a shell command that names "$MIRROR_PATH" for `path`; the path is
   never part of the command text. Returns the command's exit status. */
shell: procedure
  parse arg command, path
  trace off /* a failing test is an answer, not an error to show */
  call value 'MIRROR_PATH', path, 'ENVIRONMENT'
  address system command
  return rc

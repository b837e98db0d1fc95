/* ftp-sync.rexx: brings one folder up to date with another over FTP,
   copying only the files whose size or time differ.

     regina ftp-sync.rexx [--up] [--delete] HOST USER LOCALDIR REMOTEDIR

   Without --up the remote folder is the source: files that are missing
   here, differ in size or differ in time are fetched, and each gets the
   remote file's time, so the next run finds it unchanged. With --up the
   local folder is the source: files missing on the server, of another size
   or newer here than there are sent (the server's own time of an upload
   is its arrival, so "newer" rather than "other" decides; a listing that
   shows no seconds, as vsftpd's does, is compared to the minute). With
   --delete, what the source no longer has is removed from the copy too.

   A file travels under NAME.part and gets its name once complete, so an
   interrupted run leaves NAME.part behind and the next run goes on from
   where it stopped (FtpReget, FtpReput) instead of starting again. Files
   named *.part are the sync's own and are never copied as files.

   The password comes from the environment variable FTP_PASSWORD. Folder
   names are taken as words: they cannot hold blanks (the files inside can).
   Prints one line per file copied or removed, then a summary:
     fetched 10, resumed 1, unchanged 990, removed 0
   Exit status 0 when everything was done, 1 otherwise.

   What it costs: one FtpListInfo per remote folder, and for a fetch
   without --delete one stat per file (stream's queries), nothing else
   unless something differs; --up and --delete list the local tree with
   one find. Renames, times and folders go through Regina's regutil, in
   this process. */
options NOEXT_COMMANDS_AS_FUNCS
trace off
numeric digits 20 /* sizes in bytes beyond 999,999,999 */
parse arg argline
up = 0
delete = 0
do while left(word(argline, 1), 2) == '--'
  parse var argline option argline
  select
    when option == '--up' then up = 1
    when option == '--delete' then delete = 1
    otherwise call usage 'unknown option' option
  end
end
parse var argline host user localdir remotedir extra
if remotedir == '' | extra \== '' then call usage
localdir = strip(localdir, 'T', '/')
remotedir = strip(remotedir, 'T', '/')
if remotedir == '' then remotedir = '/'
password = value('FTP_PASSWORD', , 'ENVIRONMENT')
if password == '' then do
  say 'ftp-sync: set FTP_PASSWORD to the password of' user
  exit 1
end

if RxFuncAdd('FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs') <> 0 then do
  say 'ftp-sync: cannot load xferlib (is libxferlib.so on LD_LIBRARY_PATH?)'
  exit 1
end
call FtpLoadFuncs 'quiet'
/* Regina's own utility functions (regutil, in Debian's libregina3) rename
   files, set their times, make and remove folders in this process: a
   process per file would cost more than the transfers. */
if RxFuncAdd('SysLoadFuncs', 'regutil', 'SysLoadFuncs') <> 0 then do
  say 'ftp-sync: cannot load regutil, Regina''s utility functions'
  exit 1
end
call SysLoadFuncs
call FtpSetUser host, user, password
call FtpSetBinary 'binary'

/* The one command run (find, for --up and --delete) gets our folder
   through the environment, never in its command line. */
call value 'SYNC_LOCAL', localdir, 'ENVIRONMENT'
upward = up

copied = 0; resumed = 0; unchanged = 0; removed = 0; failed = 0
/* rmeta.PATH and lmeta.PATH: "SIZE TIME" of a file ('' for none), which
   is all the comparison needs; TIME is "YYYY-MM-DDTHH:MM:SSZ" (UTC) on both
   sides, so equal facts are equal strings. */
rmeta. = ''; lmeta. = ''; rdir. = 0; ldir. = 0
rfiles.0 = 0; rdirs.0 = 0; lfiles.0 = 0; ldirs.0 = 0

call make_path localdir
/* A fetch without --delete only asks about the files the server has (see
   list_remote); the others look at the whole local tree, with one find. */
call value 'TZ', 'UTC0', 'ENVIRONMENT'
whole_tree = up | delete
if whole_tree then if \list_local() then call fail 'cannot list' localdir
if up then call ensure_remote_root
if \list_remote('') then call fail 'cannot list' remotedir':' FtpErrorText()

if up then call send_all
else call fetch_all

summary = 'fetched' copied', resumed' resumed', unchanged' unchanged', removed' removed
if up then summary = 'sent' substr(summary, 9)
if failed > 0 then summary = summary', failed' failed
say summary
call FtpLogoff
exit failed > 0

/* ---- fetching ---------------------------------------------------------- */

fetch_all:
  folders_made = 0
  /* Without --delete rfiles. holds only the files that differ. */
  do i = 1 to rfiles.0
    p = rfiles.i
    if \whole_tree then lmeta.p = stat(localdir'/'p)
    if lmeta.p == rmeta.p then do
      unchanged = unchanged + 1
      iterate
    end
    parse var rmeta.p rbytes rwhen
    partrel = p'.part'
    part = localdir'/'partrel
    if \whole_tree then lmeta.partrel = stat(part)
    parse var lmeta.partrel had .
    if had == '' then had = 0
    if had > rbytes then do
      /* Not a piece of this file: start it afresh. */
      call stream part, 'c', 'open write replace'
      call stream part, 'c', 'close'
      had = 0
    end
    if \folders_made then call make_folders
    /* A part left by an earlier run goes on; a new file is a plain get. */
    if had > 0 then got = FtpReget(part, remote_path(p))
    else got = FtpGet(part, remote_path(p))
    if got <> 0 then do
      say 'not fetched:' p'  ('FtpErrorText()')'
      failed = failed + 1
      iterate
    end
    if SysMoveObject(part, localdir'/'p) <> 0 then do
      say 'not renamed:' p
      failed = failed + 1
      iterate
    end
    /* The server's time (UTC; TZ is UTC0 for this process). */
    if rwhen \== '' then call SysSetFileDateTime localdir'/'p, left(rwhen, 10), substr(rwhen, 12, 8)
    if had > 0 then do
      resumed = resumed + 1
      say 'resumed' p 'from byte' had
    end
    else say 'fetched' p
    copied = copied + 1
  end
  if delete then do
    do i = 1 to lfiles.0
      p = lfiles.i
      if rmeta.p == '' & right(p, 5) \== '.part' then do
        if SysFileDelete(localdir'/'p) = 0 then do
          say 'removed' p
          removed = removed + 1
        end
        else failed = failed + 1
      end
    end
    /* Folders last, the deep before the shallow. */
    do i = ldirs.0 to 1 by -1
      p = ldirs.i
      if \rdir.p then call SysRmDir localdir'/'p
    end
  end
  return

/* The remote folders here, the shallow before the deep, before the first
   file is fetched (none when nothing is). */
make_folders:
  folders_made = 1
  do n = 1 to rdirs.0
    q = rdirs.n
    if \whole_tree then ldir.q = stream(localdir'/'q, 'c', 'query exists') \== ''
    if \ldir.q then call SysMkDir localdir'/'q
  end
  return

/* "SIZE TIME" of a local file, as in lmeta.; '' when there is none. */
stat: procedure
  parse arg path
  bytes = stream(path, 'c', 'query size')
  if bytes == '' then return ''
  return bytes translate(stream(path, 'c', 'query timestamp'), 'T', ' ')'Z'

/* ---- sending ----------------------------------------------------------- */

send_all:
  do i = 1 to ldirs.0
    p = ldirs.i
    if \rdir.p then call FtpMkDir remote_path(p)
  end
  do i = 1 to lfiles.0
    p = lfiles.i
    if right(p, 5) == '.part' then iterate
    parse var lmeta.p lbytes lwhen
    if rmeta.p \== '' then do
      parse var rmeta.p rbytes rwhen
      if lbytes == rbytes & \newer(lwhen, rwhen) then do
        unchanged = unchanged + 1
        iterate
      end
    end
    part = p'.part'
    parse var rmeta.part had .
    if had == '' then had = 0
    if had > lbytes then do
      call FtpDelete remote_path(part)
      had = 0
    end
    if FtpReput(localdir'/'p, remote_path(part)) <> 0 then do
      say 'not sent:' p'  ('FtpErrorText()')'
      failed = failed + 1
      iterate
    end
    if FtpRename(remote_path(part), remote_path(p)) <> 0 then do
      /* A server that will not rename over a file: remove it first. */
      call FtpDelete remote_path(p)
      if FtpRename(remote_path(part), remote_path(p)) <> 0 then do
        say 'not renamed:' p'  ('FtpErrorText()')'
        failed = failed + 1
        iterate
      end
    end
    /* The local time on the server too, where it takes MFMT. */
    call FtpQuote 'MFMT' timeval(lwhen) remote_path(p)
    if had > 0 then do
      resumed = resumed + 1
      say 'resumed' p 'from byte' had
    end
    else say 'sent' p
    copied = copied + 1
  end
  if delete then do
    do i = 1 to rfiles.0
      p = rfiles.i
      if lmeta.p == '' & right(p, 5) \== '.part' then do
        if FtpDelete(remote_path(p)) = 0 then do
          say 'removed' p
          removed = removed + 1
        end
        else failed = failed + 1
      end
    end
    do i = rdirs.0 to 1 by -1
      p = rdirs.i
      if \ldir.p then call FtpRmDir remote_path(p)
    end
  end
  return

/* ---- the two trees ----------------------------------------------------- */

/* Every file and folder below localdir, by relative path, in one run of
   find, with the size and the time of each file, UTC, to the second. */
list_local:
  address system 'test -d "$SYNC_LOCAL" || exit 0; TZ=UTC0 find "$SYNC_LOCAL" -mindepth 1' ,
    '\( -type f -o -type d \) -printf "%y %s %TY-%Tm-%TdT%TH:%TM:%TS\t%P\n"' ,
    with output stem found.
  if rc <> 0 then return 0
  do n = 1 to found.0
    /* "f 2750 2026-12-21T07:50:49.8510190090<TAB>d01/f001.bin" */
    parse var found.n kind bytes stamp '.' . '09'x p
    if kind == 'd' then do
      ldir.p = 1
      k = ldirs.0 + 1; ldirs.k = p; ldirs.0 = k
    end
    else do
      lmeta.p = bytes stamp'Z'
      k = lfiles.0 + 1; lfiles.k = p; lfiles.0 = k
    end
  end
  return 1

/* The remote tree below remotedir, one FtpListInfo per folder. Folders are
   recorded before what they hold, so rdirs. runs from shallow to deep. */
list_remote: procedure expose remotedir upward whole_tree localdir unchanged rmeta. rfiles. rdir. rdirs.
  parse arg rel
  drop e.
  if FtpListInfo(remote_path(rel), 'e.') <> 0 then return 0
  prefix = ''
  if rel \== '' then prefix = rel'/'
  do i = 1 to e.0
    p = prefix || e.i.name
    if e.i.type == 'file' then do
      if \upward then if right(p, 5) == '.part' then iterate
      m = e.i.size e.i.modified
      rmeta.p = m
      if \whole_tree then do
        /* A fetch without --delete compares here and keeps only what
           differs: one stat per file (stream's timestamps are local time,
           UTC for this process). */
        here = localdir'/'p
        bytes = stream(here, 'c', 'query size')
        if bytes \== '' then
          if bytes translate(stream(here, 'c', 'query timestamp'), 'T', ' ')'Z' == m then do
            unchanged = unchanged + 1
            iterate
          end
      end
      k = rfiles.0 + 1; rfiles.k = p; rfiles.0 = k
    end
    else if e.i.type == 'dir' then do
      rdir.p = 1
      k = rdirs.0 + 1; rdirs.k = p; rdirs.0 = k
      if \list_remote(p) then return 0
    end
  end
  return 1

ensure_remote_root:
  if remotedir == '/' then return
  parts = translate(strip(remotedir, 'L', '/'), ' ', '/')
  at = ''
  if left(remotedir, 1) == '/' then at = '/'
  do w = 1 to words(parts)
    at = at || word(parts, w)
    call FtpMkDir at /* an existing folder refuses, which is fine */
    at = at'/'
  end
  return

/* A local folder and those above it, as mkdir -p would make them. */
make_path: procedure
  parse arg path
  if path == '' | stream(path, 'c', 'query exists') \== '' then return
  at = ''
  if left(path, 1) == '/' then at = '/'
  parts = translate(strip(path, 'L', '/'), ' ', '/')
  do w = 1 to words(parts)
    at = at || word(parts, w)
    if stream(at, 'c', 'query exists') == '' then call SysMkDir at
    at = at'/'
  end
  return

remote_path: procedure expose remotedir
  parse arg rel
  if rel == '' then return remotedir
  if remotedir == '/' then return '/'rel
  return remotedir'/'rel

/* ---- times ------------------------------------------------------------- */

/* "2026-12-21T07:22:00Z" as MFMT's 20261221072200. */
timeval: procedure
  return space(translate(arg(1), '    ', '-T:Z'), 0)

/* A local time newer than the remote one, to the precision the remote
   listing shows: whole minutes when it gave no seconds (the times are
   ISO texts of one form, so they compare as strings). */
newer: procedure
  parse arg here, there
  if there == '' then return 1
  if substr(there, 18, 2) == '00' then return left(here, 16) >> left(there, 16)
  return here >> there

fail:
  say 'ftp-sync:' arg(1)
  call FtpLogoff
  exit 1

usage:
  if arg(1) \== '' then say 'ftp-sync:' arg(1)
  say 'usage: regina ftp-sync.rexx [--up] [--delete] HOST USER LOCALDIR REMOTEDIR'
  exit 2

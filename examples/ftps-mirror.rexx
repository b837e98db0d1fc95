/* ftps-mirror.rexx: ftp-mirror.rexx over TLS, and only over TLS. Copies a
   local folder, subfolders included, to an FTP server that speaks TLS,
   copies it back into a second folder and checks every file.

     export FTP_PASSWORD=...        (never on the command line)
     regina ftps-mirror.rexx ftpes://HOST[:PORT] USER LOCALDIR REMOTEDIR BACKDIR [TRUST]
     regina ftps-mirror.rexx ftps://HOST[:PORT]  USER LOCALDIR REMOTEDIR BACKDIR [TRUST]

   ftpes:// is explicit TLS (AUTH TLS on the usual port 21), ftps://
   implicit TLS (port 990). A host text without one of them is refused, so
   the password can never travel in clear. The server's certificate is
   always checked, against the system's trusted authorities and the host
   name. TRUST, for a server those do not vouch for, is either
     a PEM file of further authorities (sets REMFILE_CA_FILE), or
     sha256:HEX, the SHA-256 of the server's public key (sets
       REMFILE_TLS_PIN; for a self-signed server), as printed by
       openssl x509 -in server.pem -pubkey -noout |
         openssl pkey -pubin -outform der | openssl dgst -sha256
   Exit status: that of ftp-mirror.rexx (0 all identical, 1 a problem), 2
   on a usage error or a host text without TLS. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg host user localdir remotedir backdir trust .
if backdir = '' then do
  say 'usage: regina ftps-mirror.rexx ftpes://HOST[:PORT]|ftps://HOST[:PORT] USER LOCALDIR REMOTEDIR BACKDIR [CAFILE|sha256:HEX]'
  say '       (the password comes from the environment variable FTP_PASSWORD)'
  exit 2
end
scheme = translate(left(host, pos('://', host' ://') - 1))
if scheme <> 'FTPES' & scheme <> 'FTPS' then do
  say 'refused:' host 'is not an ftpes:// or ftps:// host text'
  exit 2
end
if trust <> '' then do
  if translate(left(trust, 7)) = 'SHA256:' then
    call value 'REMFILE_TLS_PIN', trust, 'ENVIRONMENT'
  else
    call value 'REMFILE_CA_FILE', trust, 'ENVIRONMENT'
end

/* The mirror itself is ftp-mirror.rexx beside this script: over TLS it
   needs nothing but the host text. */
parse source . . me
here = left(me, lastpos('/', me))
/* Every value reaches the shell in an environment variable, never as part
   of the command text, which a name holding quotes or $( ) would change. */
call value 'MIRROR_SCRIPT', here'ftp-mirror.rexx', 'ENVIRONMENT'
call value 'MIRROR_ARGS', host user localdir remotedir backdir, 'ENVIRONMENT'
address system 'regina "$MIRROR_SCRIPT" "$MIRROR_ARGS"'
exit rc

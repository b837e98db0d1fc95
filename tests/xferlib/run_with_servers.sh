#!/usr/bin/env bash
# run_with_servers.sh KIND[,KIND...]|none SCRIPT [ARGS...]
#
# Starts one FTP test server per KIND (pyftpd or vsftpd; a "+" suffix, as in
# pyftpd+, lets it take third-party PORT/PASV peers; an "@N" suffix, as in
# vsftpd@2, gives it an idle timeout of N seconds; a ":ftpes" or ":ftps"
# suffix, as in vsftpd+:ftpes, serves FTP over TLS, explicit or implicit,
# with PROT C allowed; sshd and asyncssh serve SFTP; "none" starts
# nothing) on 127.0.0.1 with the
# shared test-server script, then runs "regina ./SCRIPT ARGS... KIND STATEDIR
# [KIND STATEDIR ...]" in this folder, and stops every server afterwards,
# whatever happened. A STATEDIR holds the files port, user, password, the
# served root/ (see tests/support/ftpserv/ftpserv.sh) and host: the host
# text for the server, "127.0.0.1:PORT", or "ftpes://localhost:PORT" /
# "ftps://localhost:PORT" over TLS, "sftp://127.0.0.1:PORT" for SFTP, and
# home: the served root as an SFTP server names it (FTP servers call it
# "/" and have no such file). REMFILE_KNOWN_HOSTS names one file with the
# host keys of every SFTP server started. KIND as the script sees it has no
# suffixes. For TLS the certificates are made afresh (make_certs.sh) and
# REMFILE_CA_FILE names their CA.
#
# Exit status: the script's, or 77 when a server cannot run here (the CTest
# SKIP_RETURN_CODE). XFERLIB_REGINA_PRELOAD, when set, is preloaded into
# regina only (the ASan runtime), not into the servers; XFERLIB_REGINA_OPTIONS
# are options for regina.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server_script=${FTPSERV_SCRIPT:-$here/../support/ftpserv/ftpserv.sh}
kinds=$1
script=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/xferlib-test.XXXXXX")
chmod 755 "$work" # vsftpd's own user must reach the served root inside
states=()
cleanup() {
  local s
  for s in "${states[@]}"; do
    bash "$server_script" stop "$s" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

certs=$work/certs
known_hosts=$work/known_hosts
server_args=()
n=0
IFS=, read -ra list <<<"$kinds"
for kind in "${list[@]}"; do
  [[ $kind == none ]] && continue
  opts=(60)
  if [[ $kind == *@* ]]; then
    opts+=("--idle=${kind#*@}")
    kind=${kind%@*}
  fi
  scheme=''
  if [[ $kind == *:ftpes || $kind == *:ftps ]]; then
    scheme=${kind##*:}
    kind=${kind%:*}
    if [[ ! -d $certs ]]; then
      bash "$(dirname "$server_script")/make_certs.sh" "$certs" || exit 1
      export REMFILE_CA_FILE=$certs/ca.pem
    fi
    [[ $scheme == ftpes ]] && opts+=(--tls=explicit) || opts+=(--tls=implicit)
    opts+=(--cert="$certs/good" --clear-data-allowed)
  fi
  if [[ $kind == *+ ]]; then
    kind=${kind%+}
    opts+=(--promiscuous)
  fi
  n=$((n + 1))
  state=$work/server$n
  status=0
  bash "$server_script" start "$kind" "$state" "${opts[@]}" >/dev/null || status=$?
  states+=("$state")
  if ((status != 0)); then
    exit "$status"
  fi
  if [[ $kind == sshd || $kind == asyncssh ]]; then
    echo "sftp://127.0.0.1:$(cat "$state/port")" >"$state/host"
    cat "$state/known_hosts" >>"$known_hosts"
    export REMFILE_KNOWN_HOSTS=$known_hosts
  elif [[ -n $scheme ]]; then
    echo "$scheme://localhost:$(cat "$state/port")" >"$state/host"
  else
    echo "127.0.0.1:$(cat "$state/port")" >"$state/host"
  fi
  server_args+=("$kind" "$state")
done

cd "$here"
status=0
# XFERLIB_REGINA_OPTIONS, when set, goes to regina before the script name
# (e.g. -ltr_TR.UTF-8 to run the script in that locale).
# shellcheck disable=SC2086
env ${XFERLIB_REGINA_PRELOAD:+LD_PRELOAD=$XFERLIB_REGINA_PRELOAD} \
  regina ${XFERLIB_REGINA_OPTIONS:-} "./$script" "$@" "${server_args[@]}" || status=$?
exit "$status"

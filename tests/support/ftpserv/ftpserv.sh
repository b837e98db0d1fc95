#!/usr/bin/env bash
# FTP test servers for the test suites: pyftpdlib (a virtual user) or vsftpd
# (a local system user), each on 127.0.0.1, on a free port, serving a fresh
# empty root, and ending by itself after a time limit even if the test that
# started it crashes.
#
#   ftpserv.sh start pyftpd|vsftpd STATEDIR [SECONDS] [--promiscuous]
#              [--idle=SECONDS] [--port=PORT] [--password-file=FILE]
#       Starts a server in the background and returns once it accepts
#       connections (for vsftpd, every folder above STATEDIR must be
#       searchable by others: the server works as its local user). It
#       needs STATEDIR absent or empty; afterwards it holds
#         port      the port (127.0.0.1 is the address)
#         user      the user name
#         password  the password (mode 0600; never printed)
#         root/     the served root directory (fresh, empty, writable)
#         pid       the server's process group leader
#         log       the server's own diagnostics
#       and stdout gets one line "127.0.0.1:PORT". SECONDS (default 120) is
#       the server's lifetime. --promiscuous lets the server take PORT/PASV
#       peers other than the client, for server-to-server copies. --idle
#       sets the server's own idle timeout (vsftpd idle_session_timeout,
#       pyftpdlib's timeout; default: the lifetime), after which it ends a
#       silent session. --port listens on that port instead of a free one
#       (to restart a server where a client expects it), and
#       --password-file takes pyftpdlib's password from FILE instead of a
#       new random one (vsftpd's is the same for every start anyway).
#       Exit 77 (and "skipped: ..." on stderr) when the server cannot run
#       here (vsftpd needs root; a package is missing); 1 on other failures.
#   ftpserv.sh stop STATEDIR
#       Stops the server (its whole process group) and removes STATEDIR.
#
# vsftpd uses the local user "remftp" (created on first use, home under
# /var/lib/remftp, shell /bin/sh for pam_shells); its password is random,
# set once and kept in /var/lib/remftp-test/password (root only), so servers
# started in parallel agree on it. vsftpd itself does no line-end
# conversion in ASCII mode (ascii_*_enable stay off), pyftpdlib does.
set -euo pipefail

PASSWORD_FILE=
PY=/usr/bin/python3 # Debian's interpreter has pyftpdlib; a pyenv one may not
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VSFTPD_USER=remftp
VSFTPD_STATE=/var/lib/remftp-test

skip() {
  echo "skipped: $*" >&2
  exit 77
}
die() {
  echo "ftpserv: $*" >&2
  exit 1
}

free_port() {
  "$PY" -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

random_password() {
  head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20
}

# Waits until something accepts on 127.0.0.1:$1 (at most ~10 s) while
# process $2 lives.
wait_listening() {
  local port=$1 pid=$2 i
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    if "$PY" -c 'import socket, sys
s = socket.socket(); s.settimeout(0.5)
sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$port" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

ensure_vsftpd_user() {
  mkdir -p "$VSFTPD_STATE"
  chmod 700 "$VSFTPD_STATE"
  (
    flock 9
    if ! id "$VSFTPD_USER" >/dev/null 2>&1; then
      mkdir -p /var/lib/$VSFTPD_USER
      useradd -d /var/lib/$VSFTPD_USER -s /bin/sh -M "$VSFTPD_USER" ||
        id "$VSFTPD_USER" >/dev/null 2>&1 || die "cannot create user $VSFTPD_USER"
      chown "$VSFTPD_USER": /var/lib/$VSFTPD_USER
      rm -f "$VSFTPD_STATE/password"
    fi
    mkdir -p /var/lib/$VSFTPD_USER
    if [[ ! -s $VSFTPD_STATE/password ]]; then
      (umask 077 && random_password >"$VSFTPD_STATE/password.new")
      printf '%s:%s\n' "$VSFTPD_USER" "$(cat "$VSFTPD_STATE/password.new")" | chpasswd -c SHA512
      mv "$VSFTPD_STATE/password.new" "$VSFTPD_STATE/password"
    fi
  ) 9>"$VSFTPD_STATE/lock"
}

start_pyftpd() {
  local dir=$1 limit=$2 promisc=$3 idle=$4 port=$5
  "$PY" -c 'import pyftpdlib' 2>/dev/null || skip "pyftpdlib is not installed for $PY"
  echo ftpuser >"$dir/user"
  if [[ -n $PASSWORD_FILE ]]; then
    (umask 077 && cp "$PASSWORD_FILE" "$dir/password")
  else
    (umask 077 && random_password >"$dir/password")
  fi
  local args=(--root "$dir/root" --user ftpuser --password-file "$dir/password"
    --port-file "$dir/port" --time-limit "$limit")
  [[ $promisc == 1 ]] && args+=(--promiscuous)
  [[ -n $idle ]] && args+=(--idle "$idle")
  [[ -n $port ]] && args+=(--port "$port")
  # setsid: the server leads its own process group, so stop can end it whole.
  # timeout: a second guard in case the server's own deadline fails.
  setsid timeout -k 5 "$((${limit%.*} + 10))" "$PY" "$HERE/pyftpd_server.py" "${args[@]}" \
    </dev/null >"$dir/log" 2>&1 &
  echo $! >"$dir/pid"
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -s $dir/port ]] && break
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || die "pyftpdlib did not start: $(cat "$dir/log")"
    sleep 0.05
  done
  [[ -s $dir/port ]] || die "pyftpdlib did not start in time"
}

start_vsftpd() {
  local dir=$1 limit=$2 promisc=$3 idle=${4:-${2%.*}} fixed_port=$5
  [[ -x /usr/sbin/vsftpd ]] || skip "vsftpd is not installed"
  [[ $(id -u) == 0 ]] || skip "vsftpd needs root"
  ensure_vsftpd_user
  chown "$VSFTPD_USER": "$dir/root"
  echo "$VSFTPD_USER" >"$dir/user"
  (umask 077 && cp "$VSFTPD_STATE/password" "$dir/password")
  local yesno=NO
  [[ $promisc == 1 ]] && yesno=YES
  local attempt port
  for attempt in 1 2 3 4 5; do
    port=${fixed_port:-$(free_port)}
    cat >"$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
seccomp_sandbox=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$dir/root
pam_service_name=vsftpd
userlist_enable=NO
connect_from_port_20=NO
pasv_enable=YES
pasv_promiscuous=$yesno
port_promiscuous=$yesno
idle_session_timeout=$idle
data_connection_timeout=${limit%.*}
xferlog_enable=NO
vsftpd_log_file=$dir/log
dirmessage_enable=NO
ftpd_banner=vsftpd test server ready.
CONF
    # The started process is the listener; timeout kills its process group,
    # session processes included, when the time is up.
    setsid timeout -k 5 "${limit%.*}" /usr/sbin/vsftpd "$dir/vsftpd.conf" \
      </dev/null >>"$dir/log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"
    if wait_listening "$port" "$pid"; then
      echo "$port" >"$dir/port"
      return 0
    fi
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  die "vsftpd did not start: $(cat "$dir/log" 2>/dev/null)"
}

cmd_start() {
  local kind=${1:-} dir=${2:-} limit=120 promisc=0 idle= port=
  [[ -n $kind && -n $dir ]] || die "usage: ftpserv.sh start pyftpd|vsftpd STATEDIR [SECONDS] [--promiscuous]"
  shift 2
  local a
  for a in "$@"; do
    case $a in
    --promiscuous) promisc=1 ;;
    --idle=[0-9]*) idle=${a#--idle=} ;;
    --port=[0-9]*) port=${a#--port=} ;;
    --password-file=?*) PASSWORD_FILE=${a#--password-file=} ;;
    [0-9]*) limit=$a ;;
    *) die "unknown option $a" ;;
    esac
  done
  mkdir -p "$dir"
  [[ -z $(ls -A "$dir") ]] || die "$dir is not empty"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir" # the vsftpd user must reach its root inside
  mkdir "$dir/root"
  case $kind in
  pyftpd) start_pyftpd "$dir" "$limit" "$promisc" "$idle" "$port" ;;
  vsftpd) start_vsftpd "$dir" "$limit" "$promisc" "$idle" "$port" ;;
  *) die "unknown server kind $kind" ;;
  esac
  echo "127.0.0.1:$(cat "$dir/port")"
}

# True while a process of group $1 runs. Zombies do not count: the group
# leader is re-parented to init, which may be slow to reap it.
group_alive() {
  ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

cmd_stop() {
  local dir=${1:-}
  [[ -n $dir && -d $dir ]] || return 0
  if [[ -s $dir/pid ]]; then
    local pid
    pid=$(cat "$dir/pid")
    kill -TERM -- "-$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do
      group_alive "$pid" || break
      sleep 0.05
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  # vsftpd runs each session in a session (and process group) of its own,
  # which the group kill above misses: a client would go on talking to a
  # server that was stopped. They are known by this server's own config file.
  local proc
  for proc in /proc/[0-9]*; do
    [[ $({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null) == "/usr/sbin/vsftpd $dir/vsftpd.conf " ]] &&
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
  done
  rm -rf "$dir"
}

case ${1:-} in
start) shift && cmd_start "$@" ;;
stop) shift && cmd_stop "$@" ;;
*) die "usage: ftpserv.sh start|stop ..." ;;
esac

#!/usr/bin/env bash
# FTP test servers for the test suites: pyftpdlib (a virtual user) or vsftpd
# (a local system user), each on 127.0.0.1, on a free port, serving a fresh
# empty root, and ending by itself after a time limit even if the test that
# started it crashes.
#
#   ftpserv.sh start pyftpd|vsftpd|proftpd|sshd|asyncssh STATEDIR [SECONDS] [--promiscuous]
#              [--idle=SECONDS] [--port=PORT] [--password-file=FILE]
#              [--tls=explicit|implicit --cert=BASE] [--clear-data-allowed]
#              [--max-rate=BYTES_PER_SECOND] [--no-store-restart]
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
#       --password-file takes the password from FILE instead of a new
#       random one (so a restarted server takes the same log-on).
#       vsftpd and proftpd: --tls serves FTP over TLS (explicit: AUTH TLS on the
#       control connection, logins and data required to be encrypted;
#       implicit: TLS from the first byte) with BASE.pem and BASE.key (see
#       make_certs.sh), with the servers' default rule that data
#       connections resume the control connection's TLS session; vsftpd is
#       strict about close_notify at the end of an upload.
#       --clear-data-allowed lets a client choose PROT C (server-to-server
#       copies). --max-rate slows each transfer down (all three kinds).
#       --no-store-restart (proftpd) refuses REST before STOR, as proftpd
#       does unless configured otherwise (an upload can then go on only by
#       APPE). The log then
#       records the protocol (vsftpd's log_ftp_protocol; proftpd's
#       ExtendedLog of commands, its TLS log in tls.log), so a test can see
#       what reached the server.
#
# proftpd is not installed (Debian has it conflict with vsftpd as
# packages): its .debs (proftpd-core, proftpd-mod-crypto) are fetched with
# apt-get download and unpacked with dpkg -x into $FTPSERV_CACHE (the tests
# set it to a folder of the build tree) on first use, and run from there as
# root with their own configuration and a system user of the server's own
# (made and removed as for vsftpd, below) as a virtual user of the same uid. Exit 77 when the packages cannot be fetched
# or a library they need is missing (scripts/deps.sh lists them).
#       Exit 77 (and "skipped: ..." on stderr) when the server cannot run
#       here (vsftpd needs root; a package is missing); 1 on other failures.
#   ftpserv.sh stop STATEDIR
#       Stops the server (its whole process group) and removes STATEDIR.
#
# vsftpd logs in a local system user. Each server gets its own, made for
# it and removed again: named after the server's port (remftp-PORT, user id
# 200000 + PORT, so a server restarted on its port has the same user and
# owner for its files), no login shell (/usr/sbin/nologin), home is the
# served root, the password of the start. The user goes when `stop` runs,
# and a small watcher removes it as well once the server has ended some
# other way (time limit, a killed test), so no account outlives the server.
# Only the server whose served root is the user's home removes it: servers
# running at the same time have different ports, hence different users, and
# the clean-up of a stopped server never touches the user of one restarted
# on its port. vsftpd logs the user in through the PAM service "other"
# (Debian's "vsftpd" service requires a shell listed in /etc/shells).
# vsftpd itself does no line-end conversion in ASCII mode (ascii_*_enable
# stay off), pyftpdlib does.
set -euo pipefail

PASSWORD_FILE=
PY=/usr/bin/python3 # Debian's interpreter has pyftpdlib; a pyenv one may not
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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

# Waits until a process of group $2 (the server started with setsid) listens
# on 127.0.0.1:$1 (at most ~10 s) while process $2 lives. That something
# accepts on the port is not enough: free_port's port is free again once it
# answers, so another test's server, or a client's listener for an active
# data connection, may take it first; the server then fails to bind ("Address
# already in use") and the client would talk to the stranger.
wait_listening() {
  local port=$1 pid=$2 i
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    if "$PY" -c 'import os, sys
port, group = int(sys.argv[1]), int(sys.argv[2])
inodes = set()
with open("/proc/net/tcp") as f:
    next(f)
    for line in f:
        fields = line.split()
        addr, hexport = fields[1].split(":")
        if int(hexport, 16) == port and addr in ("0100007F", "00000000") and fields[3] == "0A":
            inodes.add("socket:[%s]" % fields[9])
for proc in os.listdir("/proc"):
    if not proc.isdigit():
        continue
    try:
        with open("/proc/%s/stat" % proc) as f:
            stat = f.read()
        if int(stat[stat.rindex(")") + 2:].split()[2]) != group:
            continue
        for fd in os.listdir("/proc/%s/fd" % proc):
            if os.readlink("/proc/%s/fd/%s" % (proc, fd)) in inodes:
                sys.exit(0)
    except (OSError, ValueError):
        pass
sys.exit(1)' "$port" "$pid" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Creates the server's own system user $1 with password file $2. useradd
# and userdel lock the account files and fail at once when a parallel run
# holds them, hence the retries.
# Creates system user $1 with user id $2 (empty: any free one), home $3 and
# the password in file $4. Fails (status 1) when the name or the id is taken. useradd and
# chpasswd fail at once while a parallel run holds the account files'
# lock, hence the retries.
make_vsftpd_user() {
  local user=$1 uid=$2 home=$3 password_file=$4 i
  local with_uid=()
  [[ -n $uid ]] && with_uid=(-u "$uid")
  for ((i = 0; i < 50; i++)); do
    if id "$user" >/dev/null 2>&1 || { [[ -n $uid ]] && getent passwd "$uid" >/dev/null; }; then
      return 1
    fi
    # -r: a system account (no subordinate ids); -l: nothing in lastlog.
    if useradd -r -l -M -N -g nogroup "${with_uid[@]}" -d "$home" -s /usr/sbin/nologin \
      -c "temporary FTP test user" "$user" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  [[ $(getent passwd "$user" | cut -d: -f6) == "$home" ]] || return 1
  for ((i = 0; i < 50; i++)); do
    printf '%s:%s\n' "$user" "$(cat "$password_file")" | chpasswd -c SHA512 2>/dev/null && return 0
    sleep 0.1
  done
  remove_vsftpd_user "$user" "$home"
  return 1
}

# Removes system user $1 if it is still there with home $2 (it may be gone
# already, both `stop` and the watcher try, or belong to a later server
# on the same port).
remove_vsftpd_user() {
  local user=$1 home=$2 i
  for ((i = 0; i < 50; i++)); do
    [[ $(getent passwd "$user" | cut -d: -f6) == "$home" ]] || return 0
    userdel "$user" 2>/dev/null || userdel -f "$user" 2>/dev/null || true
    sleep 0.1
  done
  echo "ftpserv: cannot remove user $user" >&2
  return 1
}

# vsftpd runs each session in a session (and process group) of its own,
# which a group kill misses: a client would go on talking to a server that
# was stopped, and its user could not be removed. They are known by the
# server's own config file $1/vsftpd.conf.
kill_vsftpd_sessions() {
  local dir=$1 proc
  for proc in /proc/[0-9]*; do
    [[ $({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null) == "/usr/sbin/vsftpd $dir/vsftpd.conf " ]] &&
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
  done
}

# sshd runs each connection in a session of its own as well, as processes
# named "sshd: USER [priv]" and "sshd: USER@internal-sftp"; those of user
# $1 (a server's own) go.
kill_sshd_sessions() {
  local user=$1 proc cmd
  [[ -n $user ]] || return 0
  for proc in /proc/[0-9]*; do
    cmd=$({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null) || continue
    if [[ $cmd == "sshd: $user "* || $cmd == "sshd: $user@"* ]]; then
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
    fi
  done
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
  [[ -n $MAX_RATE ]] && args+=(--max-rate "$MAX_RATE")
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

# vsftpd.conf lines for the TLS options ($TLS_MODE, $TLS_CERT, $CLEAR_DATA,
# $MAX_RATE of cmd_start).
vsftpd_extra_conf() {
  if [[ -n $TLS_MODE ]]; then
    [[ -r $TLS_CERT.pem && -r $TLS_CERT.key ]] || die "no certificate $TLS_CERT.pem/.key"
    local implicit=NO force_data=YES
    [[ $TLS_MODE == implicit ]] && implicit=YES
    [[ $CLEAR_DATA == 1 ]] && force_data=NO
    cat <<CONF
ssl_enable=YES
implicit_ssl=$implicit
rsa_cert_file=$TLS_CERT.pem
rsa_private_key_file=$TLS_CERT.key
ssl_ciphers=HIGH
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=YES
force_local_logins_ssl=YES
force_local_data_ssl=$force_data
require_ssl_reuse=YES
strict_ssl_read_eof=YES
xferlog_enable=YES
log_ftp_protocol=YES
CONF
  fi
  if [[ -n $MAX_RATE ]]; then
    echo "local_max_rate=$MAX_RATE"
  fi
}

# Removes user $2 (home $4/root) once process group $1 has ended, at most ~$3 +
# 30 s from now, and the server's sessions with it. The watcher runs in its
# own session (so stopping the server does not end it first) with no
# inherited output (so it holds no test's pipe open).
watch_vsftpd_user() {
  local pid=$1 user=$2 limit=$3 dir=$4
  setsid bash -c '
    source "$0" --functions-only
    for ((i = 0; i < $3 + 30; i++)); do
      group_alive "$1" || break
      sleep 1
    done
    kill -KILL -- "-$1" 2>/dev/null || true
    kill_vsftpd_sessions "$4"
    kill_sshd_sessions "$2"
    sleep 0.2
    remove_vsftpd_user "$2" "$4/root"' "$HERE/ftpserv.sh" "$pid" "$user" "${limit%.*}" "$dir" \
    </dev/null >/dev/null 2>&1 &
}

start_vsftpd() {
  local dir=$1 limit=$2 promisc=$3 idle=${4:-${2%.*}} fixed_port=$5
  [[ -x /usr/sbin/vsftpd ]] || skip "vsftpd is not installed"
  [[ $(id -u) == 0 ]] || skip "vsftpd needs root"
  if [[ -n $PASSWORD_FILE ]]; then
    (umask 077 && cp "$PASSWORD_FILE" "$dir/password")
  else
    (umask 077 && random_password >"$dir/password")
  fi
  local yesno=NO
  [[ $promisc == 1 ]] && yesno=YES
  local attempt port user
  for attempt in 1 2 3 4 5; do
    port=${fixed_port:-$(free_port)}
    user=remftp-$port
    if ! make_vsftpd_user "$user" "$((200000 + port))" "$dir/root" "$dir/password"; then
      # Another server's user: that port is someone else's now.
      [[ -z $fixed_port ]] || die "user $user (port $port) is in use"
      continue
    fi
    echo "$user" >"$dir/user"
    echo "$user" >"$dir/system-user"
    chown "$user": "$dir/root"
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
check_shell=NO
pam_service_name=other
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
    vsftpd_extra_conf >>"$dir/vsftpd.conf"
    # The started process is the listener; timeout kills its process group,
    # session processes included, when the time is up.
    setsid timeout -k 5 "${limit%.*}" /usr/sbin/vsftpd "$dir/vsftpd.conf" \
      </dev/null >>"$dir/log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"
    if wait_listening "$port" "$pid"; then
      echo "$port" >"$dir/port"
      watch_vsftpd_user "$pid" "$user" "$limit" "$dir"
      return 0
    fi
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    remove_vsftpd_user "$user" "$dir/root"
    rm -f "$dir/system-user"
  done
  die "vsftpd did not start: $(cat "$dir/log" 2>/dev/null)"
}

# Unpacks proftpd into $FTPSERV_CACHE/proftpd once (under a lock), and
# checks that its libraries are there.
ensure_proftpd() {
  [[ -n ${FTPSERV_CACHE:-} ]] || skip "FTPSERV_CACHE is not set (a cache folder for proftpd)"
  local cache=$FTPSERV_CACHE
  mkdir -p "$cache"
  (
    flock 9
    if [[ ! -x $cache/proftpd/usr/sbin/proftpd || ! -e $cache/proftpd/usr/lib/proftpd/mod_tls.so ]]; then
      rm -rf "$cache/debs" "$cache/proftpd.new"
      mkdir -p "$cache/debs" "$cache/proftpd.new"
      (cd "$cache/debs" && apt-get download -q proftpd-core proftpd-mod-crypto >/dev/null 2>&1) ||
        skip "cannot fetch proftpd-core and proftpd-mod-crypto with apt-get download"
      local deb
      for deb in "$cache"/debs/*.deb; do
        dpkg -x "$deb" "$cache/proftpd.new"
      done
      rm -rf "$cache/proftpd" "$cache/debs"
      mv "$cache/proftpd.new" "$cache/proftpd"
    fi
  ) 9>"$cache/lock"
  local status=$?
  ((status == 0)) || exit "$status"
  local missing
  missing=$(ldd "$cache/proftpd/usr/sbin/proftpd" "$cache/proftpd/usr/lib/proftpd/mod_tls.so" 2>&1 |
    awk '/not found/ { print $1 }' | sort -u | tr '\n' ' ')
  [[ -z $missing ]] || skip "proftpd needs libraries that are not installed: $missing"
}

start_proftpd() {
  local dir=$1 limit=$2 promisc=$3
  [[ $(id -u) == 0 ]] || skip "proftpd needs root"
  ensure_proftpd
  local bin=$FTPSERV_CACHE/proftpd
  if [[ -n $PASSWORD_FILE ]]; then
    (umask 077 && cp "$PASSWORD_FILE" "$dir/password")
  else
    (umask 077 && random_password >"$dir/password")
  fi
  # A system user of this server's own, as for vsftpd (any free id: proftpd
  # takes no fixed port to be restarted on).
  local user
  user=remftp-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
  make_vsftpd_user "$user" "" "$dir/root" "$dir/password" || die "cannot create user $user"
  echo "$user" >"$dir/system-user"
  chown "$user": "$dir/root"
  echo "$user" >"$dir/user"
  local uid gid group
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  group=$(id -gn "$user")
  (
    umask 077
    printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$(openssl passwd -6 -stdin <"$dir/password")" \
      "$uid" "$gid" "$dir/root" >"$dir/passwd"
    printf '%s:x:%s:\n' "$group" "$gid" >"$dir/group"
  )
  local tls_conf=''
  if [[ -n $TLS_MODE ]]; then
    [[ -r $TLS_CERT.pem && -r $TLS_CERT.key ]] || die "no certificate $TLS_CERT.pem/.key"
    local options='' required=on
    [[ $TLS_MODE == implicit ]] && options='TLSOptions UseImplicitSSL'
    # TLSRequired ctrl: log-ons must be encrypted, data may then be clear.
    [[ $CLEAR_DATA == 1 ]] && required=ctrl
    tls_conf="LoadModule mod_tls.c
<IfModule mod_tls.c>
  TLSEngine on
  TLSLog $dir/tls.log
  TLSProtocol TLSv1.2 TLSv1.3
  TLSRequired $required
  TLSECCertificateFile $TLS_CERT.pem
  TLSECCertificateKeyFile $TLS_CERT.key
  TLSVerifyClient off
  TLSRenegotiate none
  $options
</IfModule>"
  fi
  local allow_fxp=off
  [[ $promisc == 1 ]] && allow_fxp=on
  local store_restart=on rate_conf=''
  [[ $STORE_RESTART == 0 ]] && store_restart=off
  # proftpd counts its rates in KiB per second.
  [[ -n $MAX_RATE ]] && rate_conf="TransferRate RETR,STOR,APPE $(((MAX_RATE + 1023) / 1024))"
  local attempt port
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$dir/proftpd.conf" <<CONF
ServerName "proftpd test server"
ServerType standalone
DefaultServer on
Port $port
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
User $user
Group $group
Umask 022
MaxInstances 30
TimeoutIdle ${limit%.*}
PidFile $dir/proftpd.pid
ScoreboardFile $dir/scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
SystemLog $dir/log
TransferLog none
LogFormat commands "%m %J"
ExtendedLog $dir/log ALL commands
ModulePath $bin/usr/lib/proftpd
ModuleControlsACLs insmod,rmmod allow user root
AuthOrder mod_auth_file.c
AuthUserFile $dir/passwd
AuthGroupFile $dir/group
RequireValidShell off
DefaultRoot ~
AllowOverwrite on
AllowStoreRestart $store_restart
AllowForeignAddress $allow_fxp
$rate_conf
$tls_conf
CONF
    setsid timeout -k 5 "${limit%.*}" "$bin/usr/sbin/proftpd" -n -q -c "$dir/proftpd.conf" \
      </dev/null >>"$dir/log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"
    if wait_listening "$port" "$pid"; then
      echo "$port" >"$dir/port"
      watch_vsftpd_user "$pid" "$user" "$limit" "$dir"
      return 0
    fi
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  remove_vsftpd_user "$user" "$dir/root"
  rm -f "$dir/system-user"
  die "proftpd did not start: $(cat "$dir/log" 2>/dev/null)"
}

# SSH test servers (kinds sshd and asyncssh) serve SFTP to a system user
# of their own, made and removed as for vsftpd, who logs on by password
# or by a key in STATEDIR/authorized_keys (empty at the start; a test adds
# its keys). Each gets fresh host keys (ed25519 and ecdsa) in STATEDIR,
# and STATEDIR/known_hosts holds their lines for "[127.0.0.1]:PORT";
# STATEDIR/home is the served root as the server names it (its absolute
# path: neither server is chrooted). --idle=N ends a session whose client
# has answered none of the server's keepalives for N seconds.
make_ssh_host_keys() {
  local dir=$1
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/host_ed25519" || die "ssh-keygen failed"
  ssh-keygen -q -t ecdsa -N '' -C '' -f "$dir/host_ecdsa" || die "ssh-keygen failed"
}

write_known_hosts() {
  local dir=$1 port=$2 t
  : >"$dir/known_hosts"
  for t in ed25519 ecdsa; do
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_$t.pub")" >>"$dir/known_hosts"
  done
}

start_sshd() {
  local dir=$1 limit=$2 idle=$3 fixed_port=$4
  [[ -x /usr/sbin/sshd ]] || skip "sshd is not installed (openssh-server)"
  [[ $(id -u) == 0 ]] || skip "sshd needs root"
  if [[ -n $PASSWORD_FILE ]]; then
    (umask 077 && cp "$PASSWORD_FILE" "$dir/password")
  else
    (umask 077 && random_password >"$dir/password")
  fi
  make_ssh_host_keys "$dir"
  : >"$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"
  echo "$dir/root" >"$dir/home"
  # sshd's privilege separation folder, as the package's tmpfiles.d entry
  # makes it at boot (/run is emptied then; a container never boots).
  [[ -d /run/sshd ]] || mkdir -p -m 755 /run/sshd
  local alive=''
  [[ -n $idle ]] && alive="ClientAliveInterval 1
ClientAliveCountMax $idle"
  local attempt port user
  for attempt in 1 2 3 4 5; do
    port=${fixed_port:-$(free_port)}
    user=remftp-$port
    if ! make_vsftpd_user "$user" "$((200000 + port))" "$dir/root" "$dir/password"; then
      [[ -z $fixed_port ]] || die "user $user (port $port) is in use"
      continue
    fi
    echo "$user" >"$dir/user"
    echo "$user" >"$dir/system-user"
    chown "$user": "$dir/root"
    cat >"$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
AddressFamily inet
HostKey $dir/host_ed25519
HostKey $dir/host_ecdsa
PidFile none
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $user
Subsystem sftp internal-sftp
ForceCommand internal-sftp -u 022
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
MaxStartups 30:30:60
MaxAuthTries 20
LoginGraceTime ${limit%.*}
LogLevel VERBOSE
$alive
CONF
    # -D: the started process is the listener; -e: its log to stderr.
    setsid timeout -k 5 "${limit%.*}" /usr/sbin/sshd -f "$dir/sshd_config" -D -e \
      </dev/null >>"$dir/log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"
    if wait_listening "$port" "$pid"; then
      echo "$port" >"$dir/port"
      write_known_hosts "$dir" "$port"
      watch_vsftpd_user "$pid" "$user" "$limit" "$dir"
      return 0
    fi
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    remove_vsftpd_user "$user" "$dir/root"
    rm -f "$dir/system-user"
  done
  die "sshd did not start: $(cat "$dir/log" 2>/dev/null)"
}

# asyncssh's SFTP server: a virtual user (no system account) whose files
# are the served root, as its absolute path.
start_asyncssh() {
  local dir=$1 limit=$2 fixed_port=$3
  "$PY" -c 'import asyncssh' 2>/dev/null || skip "asyncssh is not installed for $PY (python3-asyncssh)"
  echo sftpuser >"$dir/user"
  if [[ -n $PASSWORD_FILE ]]; then
    (umask 077 && cp "$PASSWORD_FILE" "$dir/password")
  else
    (umask 077 && random_password >"$dir/password")
  fi
  make_ssh_host_keys "$dir"
  : >"$dir/authorized_keys"
  echo "$dir/root" >"$dir/home"
  local attempt port
  for attempt in 1 2 3 4 5; do
    port=${fixed_port:-$(free_port)}
    setsid timeout -k 5 "$((${limit%.*} + 10))" "$PY" "$HERE/asyncssh_server.py" --state "$dir" \
      --port "$port" --time-limit "$limit" </dev/null >>"$dir/log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"
    if wait_listening "$port" "$pid"; then
      echo "$port" >"$dir/port"
      write_known_hosts "$dir" "$port"
      return 0
    fi
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ -z $fixed_port ]] || break
  done
  die "asyncssh did not start: $(cat "$dir/log" 2>/dev/null)"
}

cmd_start() {
  local kind=${1:-} dir=${2:-} limit=120 promisc=0 idle= port=
  [[ -n $kind && -n $dir ]] || die "usage: ftpserv.sh start pyftpd|vsftpd STATEDIR [SECONDS] [--promiscuous]"
  shift 2
  TLS_MODE='' TLS_CERT='' CLEAR_DATA=0 MAX_RATE='' STORE_RESTART=1
  local a
  for a in "$@"; do
    case $a in
    --promiscuous) promisc=1 ;;
    --idle=[0-9]*) idle=${a#--idle=} ;;
    --port=[0-9]*) port=${a#--port=} ;;
    --password-file=?*) PASSWORD_FILE=${a#--password-file=} ;;
    --tls=explicit | --tls=implicit) TLS_MODE=${a#--tls=} ;;
    --cert=*) TLS_CERT=$(realpath "${a#--cert=}") ;;
    --clear-data-allowed) CLEAR_DATA=1 ;;
    --max-rate=[0-9]*) MAX_RATE=${a#--max-rate=} ;;
    --no-store-restart) STORE_RESTART=0 ;;
    [0-9]*) limit=$a ;;
    *) die "unknown option $a" ;;
    esac
  done
  if [[ -n $TLS_MODE && $kind == pyftpd ]] || [[ $STORE_RESTART == 0 && $kind != proftpd ]]; then
    die "--tls is for vsftpd and proftpd, --no-store-restart for proftpd"
  fi
  [[ -z $TLS_MODE || -n $TLS_CERT ]] || die "--tls needs --cert=BASE"
  mkdir -p "$dir"
  [[ -z $(ls -A "$dir") ]] || die "$dir is not empty"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir" # the vsftpd user must reach its root inside
  mkdir "$dir/root"
  case $kind in
  pyftpd) start_pyftpd "$dir" "$limit" "$promisc" "$idle" "$port" ;;
  vsftpd) start_vsftpd "$dir" "$limit" "$promisc" "$idle" "$port" ;;
  proftpd) start_proftpd "$dir" "$limit" "$promisc" ;;
  sshd) start_sshd "$dir" "$limit" "$idle" "$port" ;;
  asyncssh) start_asyncssh "$dir" "$limit" "$port" ;;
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
  dir=$(cd "$dir" && pwd) # as start wrote it into the config and the user's home
  local pid=
  if [[ -s $dir/pid ]]; then
    pid=$(cat "$dir/pid")
    # vsftpd puts each session in a process group of its own below the
    # listener; those of this server go first.
    local listener session
    for listener in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
      for session in $(ps -o pid= --ppid "$listener" 2>/dev/null); do
        kill -KILL -- "-$session" 2>/dev/null || true
      done
    done
    kill -TERM -- "-$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do
      group_alive "$pid" || break
      sleep 0.05
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  kill_vsftpd_sessions "$dir"
  if [[ -s $dir/system-user ]]; then
    kill_sshd_sessions "$(cat "$dir/system-user")"
    local i
    for ((i = 0; i < 40; i++)); do
      [[ -n $pid ]] && group_alive "$pid" || break
      sleep 0.05
    done
    remove_vsftpd_user "$(cat "$dir/system-user")" "$dir/root" || true
  fi
  rm -rf "$dir"
}

case ${1:-} in
--functions-only) return 0 ;;
start) shift && cmd_start "$@" ;;
stop) shift && cmd_stop "$@" ;;
*) die "usage: ftpserv.sh start|stop ..." ;;
esac

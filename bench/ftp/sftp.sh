#!/usr/bin/env bash
# SFTP throughput over loopback: remfile (through ftp_bench_driver, host
# text sftp://127.0.0.1:PORT) against OpenSSH's own sftp client and curl
# sftp:// (libssh2 underneath, as remfile), in the same run, alternating,
# against one OpenSSH sshd (internal-sftp) started for the purpose by
# tests/support/ftpserv/ftpserv.sh. All three log on with the same key and
# check the server's host key against the same known_hosts lines.
#
#   bench/ftp/sftp.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
#
# BUILD_DIR defaults to build (it must hold bin/ftp_bench_driver), SIZE_MIB
# to 1024, ROUNDS to 3 (the best time of each case counts). Needs root
# (sshd's temporary user), sftp, ssh-keygen and curl. Prints seconds per
# case, MiB/s and the ratios (the other's time / remfile's time); goals:
# at least 0.9 x sftp and at least 1.2 x curl, both ways. Each round also
# prints its own times, so the noise of a shared machine shows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mib=${2:-1024}
rounds=${3:-3}
driver=$build/bin/ftp_bench_driver
ftpserv=$src/tests/support/ftpserv/ftpserv.sh
[[ -x $driver ]] || { echo "build $driver first (cmake --build $build --target ftp_bench_driver)"; exit 1; }
for tool in curl sftp ssh-keygen; do
  command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sftpbench.XXXXXX")
chmod 755 "$work" # the server's user must reach the served root inside
state=$work/server
cleanup() {
  "$ftpserv" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

avail_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if ((avail_mib < 4 * size_mib + 100)); then
  echo "not enough space in $work: $avail_mib MiB free, need $((4 * size_mib + 100))"
  exit 1
fi

"$ftpserv" start sshd "$state" 3600 >/dev/null
port=$(cat "$state/port")
root=$state/root
user=$(cat "$state/user")
ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/key"
cat "$work/key.pub" >>"$state/authorized_keys"
: >"$work/nopassword" # an empty password: remfile logs on with the key
export REMFILE_KNOWN_HOSTS=$state/known_hosts REMFILE_SSH_KEY=$work/key HOME=$work
unset SSH_AUTH_SOCK
host=sftp://127.0.0.1:$port
# curl reads ~/.ssh/known_hosts (HOME is $work) and, as remfile, offers the
# key types it finds there.
mkdir -m 700 "$work/.ssh"
cp "$state/known_hosts" "$work/.ssh/known_hosts"
sftp_cmd=(sftp -q -b - -P "$port" -i "$work/key" -o BatchMode=yes -o IdentitiesOnly=yes
  -o UserKnownHostsFile="$state/known_hosts" -o GlobalKnownHostsFile=/dev/null "$user@127.0.0.1")
curl_cmd=(curl -s -S -u "$user:" --key "$work/key" --pubkey "$work/key.pub")
url=sftp://127.0.0.1:$port$root

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$root/big.bin"
chown "$user": "$root/big.bin"
cp "$root/big.bin" "$work/up.bin"

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f\n", e - s }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
check_same() {
  cmp -s "$1" "$2" || { echo "MISMATCH: $1 and $2 differ"; exit 1; }
}
settle() { sync; }
timed() {
  local s
  s=$(now)
  "$@" >/dev/null
  elapsed "$s"
}

echo "remfile vs OpenSSH sftp vs curl sftp:// over loopback, sshd (internal-sftp) on port $port, ${size_mib} MiB"
r_get= s_get= c_get= r_put= s_put= c_put=
for ((round = 1; round <= rounds; round++)); do
  settle
  t1=$("$driver" get "$host" "$user" "$work/nopassword" big.bin "$work/got.r")
  check_same "$root/big.bin" "$work/got.r" && rm -f "$work/got.r"
  settle
  t2=$(timed "${sftp_cmd[@]}" <<<"get big.bin $work/got.s")
  check_same "$root/big.bin" "$work/got.s" && rm -f "$work/got.s"
  settle
  t3=$(timed "${curl_cmd[@]}" -o "$work/got.c" "$url/big.bin")
  check_same "$root/big.bin" "$work/got.c" && rm -f "$work/got.c"
  echo "round $round download: remfile $t1 s, sftp $t2 s, curl $t3 s"
  r_get=$(min "$t1" "$r_get") s_get=$(min "$t2" "$s_get") c_get=$(min "$t3" "$c_get")

  settle
  t1=$("$driver" put "$host" "$user" "$work/nopassword" "$work/up.bin" up.r)
  check_same "$work/up.bin" "$root/up.r" && rm -f "$root/up.r"
  settle
  t2=$(timed "${sftp_cmd[@]}" <<<"put $work/up.bin up.s")
  check_same "$work/up.bin" "$root/up.s" && rm -f "$root/up.s"
  settle
  t3=$(timed "${curl_cmd[@]}" -T "$work/up.bin" "$url/up.c")
  check_same "$work/up.bin" "$root/up.c" && rm -f "$root/up.c"
  echo "round $round upload:   remfile $t1 s, sftp $t2 s, curl $t3 s"
  r_put=$(min "$t1" "$r_put") s_put=$(min "$t2" "$s_put") c_put=$(min "$t3" "$c_put")
done

mib_s() { awk -v m="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", m / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "best of $rounds; ratio = the other's time / remfile's time (goals: sftp >= 0.9, curl >= 1.2)"
printf '%-10s %10s %10s %10s %10s %10s   %s\n' case "remfile s" "sftp s" "curl s" "vs sftp" "vs curl" "MiB/s remfile/sftp/curl"
for dir in get put; do
  r=r_$dir s=s_$dir c=c_$dir
  label=download
  [[ $dir == put ]] && label=upload
  printf '%-10s %10s %10s %10s %10s %10s   %s/%s/%s\n' "$label" "${!r}" "${!s}" "${!c}" \
    "$(ratio "${!s}" "${!r}")" "$(ratio "${!c}" "${!r}")" "$(mib_s "${!r}")" "$(mib_s "${!s}")" "$(mib_s "${!c}")"
done

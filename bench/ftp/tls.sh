#!/usr/bin/env bash
# FTP over TLS throughput over loopback: remfile (through ftp_bench_driver,
# host text ftpes://localhost:PORT) against curl --ssl-reqd, in the same run,
# against one vsftpd with explicit TLS started for the purpose; beside them
# the machine's AES-GCM speed from `openssl speed`, the floor that both
# clients share (they negotiate the same TLS 1.3 cipher).
#
#   bench/ftp/tls.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR defaults to build (it must hold bin/ftp_bench_driver), SIZE_MIB
# to 1024. Needs root for vsftpd, and openssl and curl. The certificates are
# made for the run by tests/support/ftpserv/make_certs.sh; both clients
# verify the server against the test CA. Prints seconds per case, MiB/s and
# the ratios; goal: at least 0.9 x curl's throughput both ways.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mib=${2:-1024}
driver=$build/bin/ftp_bench_driver
ftpserv=$src/tests/support/ftpserv/ftpserv.sh
[[ -x $driver ]] || { echo "build $driver first (cmake --build $build --target ftp_bench_driver)"; exit 1; }
command -v curl >/dev/null || { echo "curl is needed"; exit 1; }
command -v openssl >/dev/null || { echo "openssl is needed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ftptlsbench.XXXXXX")
chmod 755 "$work" # the vsftpd user must reach the served root inside
state=$work/server
cleanup() {
  "$ftpserv" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

avail_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if ((avail_mib < 3 * size_mib + 100)); then
  echo "not enough space in $work: $avail_mib MiB free, need $((3 * size_mib + 100))"
  exit 1
fi

bash "$src/tests/support/ftpserv/make_certs.sh" "$work/certs"
export REMFILE_CA_FILE=$work/certs/ca.pem
"$ftpserv" start vsftpd "$state" 3600 --tls=explicit --cert="$work/certs/good" >/dev/null
port=$(cat "$state/port")
host=ftpes://localhost:$port
root=$state/root
user=$(cat "$state/user")
passfile=$state/password
(umask 077 && printf 'machine localhost login %s password %s\n' "$user" "$(cat "$passfile")" >"$work/netrc")
url=ftp://localhost:$port
curl_tls=(curl -s -S --ssl-reqd --cacert "$REMFILE_CA_FILE" --netrc-file "$work/netrc")

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$root/big.bin"
chown "$user": "$root/big.bin"

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f\n", e - s }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
check_same() {
  cmp -s "$1" "$2" || { echo "MISMATCH: $1 and $2 differ"; exit 1; }
}
settle() { sync; }

echo "remfile vs curl --ssl-reqd over loopback, vsftpd (explicit TLS) on port $port, ${size_mib} MiB"

cp "$root/big.bin" "$work/up.bin"
r_get= c_get= r_put= c_put=
for round in 1 2 3; do
  settle
  t=$("$driver" get "$host" "$user" "$passfile" big.bin "$work/got.r")
  check_same "$root/big.bin" "$work/got.r" && rm -f "$work/got.r"
  r_get=$(min "$t" "$r_get")
  settle
  s=$(now)
  "${curl_tls[@]}" -o "$work/got.c" "$url/big.bin"
  t=$(elapsed "$s")
  check_same "$root/big.bin" "$work/got.c" && rm -f "$work/got.c"
  c_get=$(min "$t" "$c_get")

  settle
  t=$("$driver" put "$host" "$user" "$passfile" "$work/up.bin" up.r)
  check_same "$work/up.bin" "$root/up.r" && rm -f "$root/up.r"
  r_put=$(min "$t" "$r_put")
  settle
  s=$(now)
  "${curl_tls[@]}" -T "$work/up.bin" "$url/up.c"
  t=$(elapsed "$s")
  check_same "$work/up.bin" "$root/up.c" && rm -f "$root/up.c"
  c_put=$(min "$t" "$c_put")
done

# The cipher floor: one core's AES-GCM on 16 KiB blocks (a TLS record).
speed() {
  openssl speed -seconds 2 -bytes 16384 -evp "$1" 2>/dev/null |
    awk -v c="$1" 'toupper($1) == toupper(c) { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 / 1048576 }'
}
aes128=$(speed aes-128-gcm)
aes256=$(speed aes-256-gcm)

mib_s() { awk -v m="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", m / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-28s %10s %10s %8s\n' case "remfile s" "curl s" ratio
printf '%-28s %10s %10s %8s  (curl time / remfile time; goal >= 0.9)  %s vs %s MiB/s\n' \
  "TLS download ${size_mib} MiB" "$r_get" "$c_get" "$(ratio "$c_get" "$r_get")" "$(mib_s "$r_get")" "$(mib_s "$c_get")"
printf '%-28s %10s %10s %8s  (curl time / remfile time; goal >= 0.9)  %s vs %s MiB/s\n' \
  "TLS upload ${size_mib} MiB" "$r_put" "$c_put" "$(ratio "$c_put" "$r_put")" "$(mib_s "$r_put")" "$(mib_s "$c_put")"
printf 'openssl speed -evp, 16 KiB blocks, one core: aes-128-gcm %s MiB/s, aes-256-gcm %s MiB/s\n' "$aes128" "$aes256"

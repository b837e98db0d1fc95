#!/usr/bin/env bash
# FTP throughput over loopback: remfile (through ftp_bench_driver) against
# curl, in the same run, against one vsftpd started for the purpose.
#
#   bench/ftp/run.sh [BUILD_DIR] [SIZE_MIB] [COUNT]
#
# BUILD_DIR defaults to build (it must hold bin/ftp_bench_driver), SIZE_MIB
# to 1024 (the bulk file), COUNT to 1000 (the small-file puts). Needs root
# for vsftpd. Prints seconds per case and the ratios; goals: bulk at least
# 0.9 x curl's throughput, the COUNT puts at least 3 x faster than curl
# started once per file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mib=${2:-1024}
count=${3:-1000}
driver=$build/bin/ftp_bench_driver
[[ -x $driver ]] || { echo "build $driver first (cmake --build $build --target ftp_bench_driver)"; exit 1; }
command -v curl >/dev/null || { echo "curl is needed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ftpbench.XXXXXX")
chmod 755 "$work" # the vsftpd user must reach the served root inside
state=$work/server
cleanup() {
  "$src/tests/support/ftpserv/ftpserv.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

avail_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if ((avail_mib < 3 * size_mib + 100)); then
  echo "not enough space in $work: $avail_mib MiB free, need $((3 * size_mib + 100))"
  exit 1
fi

hostport=$("$src/tests/support/ftpserv/ftpserv.sh" start vsftpd "$state" 3600)
root=$state/root
user=$(cat "$state/user")
passfile=$state/password
(umask 077 && printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$(cat "$passfile")" >"$work/netrc")
port=${hostport##*:}
url=ftp://127.0.0.1:$port

# The bulk file: random data (not sparse zeros, which no disk would ever
# hold) written once, then served from the page cache for every run.
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$root/big.bin"
chown "$user": "$root/big.bin"
mkdir "$root/small" && chown "$user": "$root/small"
mkdir "$work/small"
for ((i = 0; i < count; i++)); do
  head -c 2048 /dev/urandom >"$work/small/f$i"
done

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f\n", e - s }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
check_same() {
  cmp -s "$1" "$2" || { echo "MISMATCH: $1 and $2 differ"; exit 1; }
}
# Before each timed run: dirty pages of the previous run written out, so
# neither client pays for the other's writeback.
settle() { sync; }

echo "remfile vs curl over loopback, vsftpd $hostport, bulk ${size_mib} MiB, $count small puts"

# Three rounds, the two clients taking turns; the best time of each counts.
cp "$root/big.bin" "$work/up.bin"
r_get= c_get= r_put= c_put=
for round in 1 2 3; do
  settle
  t=$("$driver" get "$hostport" "$user" "$passfile" big.bin "$work/got.r")
  check_same "$root/big.bin" "$work/got.r" && rm -f "$work/got.r"
  r_get=$(min "$t" "$r_get")
  settle
  s=$(now)
  curl -s -S --netrc-file "$work/netrc" -o "$work/got.c" "$url/big.bin"
  t=$(elapsed "$s")
  check_same "$root/big.bin" "$work/got.c" && rm -f "$work/got.c"
  c_get=$(min "$t" "$c_get")

  settle
  t=$("$driver" put "$hostport" "$user" "$passfile" "$work/up.bin" up.r)
  check_same "$work/up.bin" "$root/up.r" && rm -f "$root/up.r"
  r_put=$(min "$t" "$r_put")
  settle
  s=$(now)
  curl -s -S --netrc-file "$work/netrc" -T "$work/up.bin" "$url/up.c"
  t=$(elapsed "$s")
  check_same "$work/up.bin" "$root/up.c" && rm -f "$root/up.c"
  c_put=$(min "$t" "$c_put")
done

settle
r_puts=$("$driver" puts "$hostport" "$user" "$passfile" "$work/small" "$count" small)
check_same "$work/small/f$((count - 1))" "$root/small/f$((count - 1))"
settle
s=$(now)
for ((i = 0; i < count; i++)); do
  curl -s -S --netrc-file "$work/netrc" -T "$work/small/f$i" "$url/small/c$i"
done
c_puts=$(elapsed "$s")
check_same "$work/small/f$((count - 1))" "$root/small/c$((count - 1))"

mib_s() { awk -v m="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", m / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-28s %10s %10s %8s\n' case "remfile s" "curl s" ratio
printf '%-28s %10s %10s %8s  (curl time / remfile time; goal >= 0.9)  %s vs %s MiB/s\n' \
  "download ${size_mib} MiB" "$r_get" "$c_get" "$(ratio "$c_get" "$r_get")" "$(mib_s "$r_get")" "$(mib_s "$c_get")"
printf '%-28s %10s %10s %8s  (curl time / remfile time; goal >= 0.9)  %s vs %s MiB/s\n' \
  "upload ${size_mib} MiB" "$r_put" "$c_put" "$(ratio "$c_put" "$r_put")" "$(mib_s "$r_put")" "$(mib_s "$c_put")"
printf '%-28s %10s %10s %8s  (curl time / remfile time; goal >= 3)\n' \
  "$count puts of 2 KiB" "$r_puts" "$c_puts" "$(ratio "$c_puts" "$r_puts")"

#!/usr/bin/env bash
# What the progress line costs a transfer: the same download from one
# vsftpd (pyftpdlib when not root) on 127.0.0.1, with the line off and
# with it on (REMFILE_PROGRESS=1, so it is drawn, one line per update, into
# a pipe that discards it), in runs that alternate.
#
#   bench/ftp/progress.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
#
# BUILD_DIR defaults to build (it must hold bin/ftp_bench_driver), SIZE_MIB
# to 512, RUNS to 9 of each. The file goes to /dev/null, so no disk takes
# part. Prints the median and the fastest run of each, and the ratio
# on / off (1.00: no cost).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mib=${2:-512}
runs=${3:-9}
driver=$build/bin/ftp_bench_driver
[[ -x $driver ]] || { echo "build $driver first (cmake --build $build --target ftp_bench_driver)"; exit 1; }
kind=pyftpd
[[ $(id -u) == 0 ]] && kind=vsftpd

work=$(mktemp -d "${TMPDIR:-/tmp}/progressbench.XXXXXX")
chmod 755 "$work"
state=$work/server
cleanup() {
  "$src/tests/support/ftpserv/ftpserv.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
hostport=$("$src/tests/support/ftpserv/ftpserv.sh" start "$kind" "$state" 3600)
user=$(cat "$state/user")
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$state/root/big.bin"
chown --reference="$state/root" "$state/root/big.bin"

off=() on=()
run_off() { env -u REMFILE_PROGRESS "$driver" get "$hostport" "$user" "$state/password" big.bin /dev/null; }
# stderr through cat: a pipe, no terminal, so each update is a line.
run_on() { REMFILE_PROGRESS=1 "$driver" get "$hostport" "$user" "$state/password" big.bin /dev/null 2> >(cat >/dev/null); }
lines=$(REMFILE_PROGRESS=1 "$driver" get "$hostport" "$user" "$state/password" big.bin /dev/null 2>&1 >/dev/null | wc -l)
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then
    on+=("$(run_on)")
    off+=("$(run_off)")
  else
    off+=("$(run_off)")
    on+=("$(run_on)")
  fi
done
median() { tr ' ' '\n' | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
fastest() { tr ' ' '\n' | sort -g | head -1; }
mo=$(echo "${off[@]}" | median) mn=$(echo "${on[@]}" | median)
fo=$(echo "${off[@]}" | fastest) fn=$(echo "${on[@]}" | fastest)
echo "server: $kind on 127.0.0.1; $size_mib MiB to /dev/null, $runs runs each, alternating"
echo "progress lines drawn in one run with the line on: $lines"
awk -v mo="$mo" -v mn="$mn" -v fo="$fo" -v fn="$fn" 'BEGIN {
  printf "off: median %.3f s, fastest %.3f s\n", mo, fo
  printf "on:  median %.3f s, fastest %.3f s\n", mn, fn
  printf "on / off: median %.3f, fastest %.3f (1.00: no cost)\n", mn / mo, fn / fo
}'
echo "all runs (s): off ${off[*]}; on ${on[*]}"

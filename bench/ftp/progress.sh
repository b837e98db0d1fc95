#!/usr/bin/env bash
# What the progress line costs a transfer: the same download from one
# vsftpd (pyftpdlib when not root) on 127.0.0.1, with the line off and
# with it on (REMFILE_PROGRESS=1, so it is drawn, one line per update, into
# a pipe that discards it), in runs that alternate.
#
#   bench/ftp/progress.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
#
# BUILD_DIR defaults to build (it must hold bin/ftp_bench_driver), SIZE_MIB
# to 2048 (enough for the line to be drawn: it shows after a second), RUNS
# to 9 of each. The file goes to /dev/null, so no disk takes part. Prints,
# for the wall clock and for the client's own CPU time (user + system, from
# /usr/bin/time: the line's cost is the client's, and CPU time is less
# disturbed by other work on the machine than the wall clock), the median
# and the lowest of each, and the ratios on / off (1.00: no cost).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mib=${2:-2048}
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

off=() on=() cpu_off=() cpu_on=()
get() { "$driver" get "$hostport" "$user" "$state/password" big.bin /dev/null; }
# One run: wall seconds from the driver, CPU seconds from /usr/bin/time.
# With the line on, stderr goes through cat: a pipe, no terminal, so each
# update is a line of its own.
run() { # on|off -> "WALL CPU"
  local wall
  if [[ $1 == on ]]; then
    wall=$(REMFILE_PROGRESS=1 /usr/bin/time -f '%U %S' -o "$work/cpu" "$driver" get "$hostport" "$user" \
      "$state/password" big.bin /dev/null 2> >(cat >/dev/null))
  else
    wall=$(env -u REMFILE_PROGRESS /usr/bin/time -f '%U %S' -o "$work/cpu" "$driver" get "$hostport" "$user" \
      "$state/password" big.bin /dev/null)
  fi
  echo "$wall $(awk '{ print $1 + $2 }' "$work/cpu")"
}
lines=$(REMFILE_PROGRESS=1 "$driver" get "$hostport" "$user" "$state/password" big.bin /dev/null 2>&1 >/dev/null | wc -l)
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then order=(on off); else order=(off on); fi
  for which in "${order[@]}"; do
    read -r wall cpu < <(run "$which")
    if [[ $which == on ]]; then on+=("$wall") cpu_on+=("$cpu"); else off+=("$wall") cpu_off+=("$cpu"); fi
  done
done
median() { tr ' ' '\n' | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
lowest() { tr ' ' '\n' | sort -g | head -1; }
report() { # LABEL OFF... -- ON...
  local label=$1 mo mn lo ln
  shift
  local offs=() ons=() side=off
  for v in "$@"; do
    if [[ $v == -- ]]; then side=on; continue; fi
    if [[ $side == off ]]; then offs+=("$v"); else ons+=("$v"); fi
  done
  mo=$(echo "${offs[@]}" | median) mn=$(echo "${ons[@]}" | median)
  lo=$(echo "${offs[@]}" | lowest) ln=$(echo "${ons[@]}" | lowest)
  awk -v l="$label" -v mo="$mo" -v mn="$mn" -v lo="$lo" -v ln="$ln" 'BEGIN {
    printf "%s: off median %.3f s, lowest %.3f s; on median %.3f s, lowest %.3f s; on / off: median %.3f, lowest %.3f\n",
      l, mo, lo, mn, ln, mn / mo, ln / lo }'
}
echo "server: $kind on 127.0.0.1; $size_mib MiB to /dev/null, $runs runs each, alternating"
echo "progress lines drawn in one run with the line on: $lines"
report "wall clock" "${off[@]}" -- "${on[@]}"
report "client CPU" "${cpu_off[@]}" -- "${cpu_on[@]}"
echo "all runs (s): wall off ${off[*]}; on ${on[*]}"
echo "              CPU  off ${cpu_off[*]}; on ${cpu_on[*]}"

#!/usr/bin/env bash
# The incremental mirror, examples/ftp-sync.rexx, against
# lftp -e 'mirror --only-newer' on the same tree of 1,000 files (10 folders
# of 100, 100 to 3,000 bytes each) served by one server on 127.0.0.1.
#
#   bench/ftp/mirror.sh [BUILD_DIR] [ROUNDS] [KIND]
#
# BUILD_DIR defaults to build (it must hold lib/libxferlib.so), ROUNDS to 7,
# KIND (vsftpd, pyftpd or proftpd) to vsftpd as root, else pyftpd. Each
# tool keeps its own local copy. Both first copy the whole tree; then every
# round times each tool once on the unchanged tree and once after 10 files
# changed on the server (new content and size), the two tools in turns
# that alternate which goes first. After each run the copy is compared with
# the server's tree (diff -r). Prints the medians and the ratios
# lftp / ftp-sync (above 1: ftp-sync is faster). Goals: at least 1 on the
# unchanged tree, at least 1.5 on the changed one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-7}
kind=${3:-}
if [[ -z $kind ]]; then
  kind=pyftpd
  [[ $(id -u) == 0 ]] && kind=vsftpd
fi
[[ -e $build/lib/libxferlib.so ]] || { echo "build $build first"; exit 1; }
command -v lftp >/dev/null || { echo "lftp is needed (apt-get install lftp)"; exit 1; }
command -v regina >/dev/null || { echo "regina is needed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mirrorbench.XXXXXX")
chmod 755 "$work" # the vsftpd user must reach the served root inside
state=$work/server
serv=$src/tests/support/ftpserv/ftpserv.sh
cleanup() {
  FTPSERV_CACHE=$build/ftpserv-cache bash "$serv" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

hostport=$(FTPSERV_CACHE=$build/ftpserv-cache bash "$serv" start "$kind" "$state" 3600)
root=$state/root
user=$(cat "$state/user")
FTP_PASSWORD=$(cat "$state/password")
export FTP_PASSWORD LD_LIBRARY_PATH=$build/lib
owner=$(stat -c %u:%g "$root")

python3 - "$root/tree" <<'EOF'
import os, random, sys
random.seed(28)
root = sys.argv[1]
for d in range(10):
    os.makedirs(f"{root}/d{d:02}")
    for f in range(100):
        with open(f"{root}/d{d:02}/f{f:03}.bin", "wb") as fh:
            fh.write(os.urandom(random.randint(100, 3000)))
EOF
chown -R "$owner" "$root/tree"

now() { date +%s%N; }
ours() { regina "$src/examples/ftp-sync.rexx" "$hostport" "$user" "$work/ours" /tree >"$work/ours.log"; }
theirs() {
  lftp -c "set cmd:interactive no; open -u '$user','$FTP_PASSWORD' ftp://$hostport; mirror --only-newer /tree '$work/lftp'" \
    >"$work/lftp.log" 2>&1
}
timed() { # TOOL -> milliseconds on stdout, the copy checked
  local t0 t1
  t0=$(now)
  "$1"
  t1=$(now)
  local copy=$work/lftp
  [[ $1 == ours ]] && copy=$work/ours
  diff -r "$root/tree" "$copy" >/dev/null || { echo "MISMATCH after $1" >&2; exit 1; }
  echo $(((t1 - t0) / 1000000))
}
# ROUND: 10 files of other folders each round get new content, and a time
# two minutes later than the round before, so that it is newer even to a
# listing that shows only minutes (vsftpd's LIST) and to --only-newer.
start=$(date +%s)
change_ten() {
  python3 - "$root/tree" "$1" "$start" <<'EOF'
import os, random, sys
root, r, start = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1000 + r)
when = start + 120 * r
for i in range(10):
    path = f"{root}/d{i:02}/f{(r * 10 + i) % 100:03}.bin"
    with open(path, "wb") as fh:
        fh.write(os.urandom(random.randint(3001, 6000) + r))
    os.utime(path, (when, when))
EOF
  chown -R "$owner" "$root/tree"
}
median() { tr ' ' '\n' | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

full_ours=$(timed ours)
full_lftp=$(timed theirs)
grep -q '^fetched 1000,' "$work/ours.log" || { echo "ftp-sync did not fetch the whole tree"; cat "$work/ours.log"; exit 1; }
same_o=() same_l=() changed_o=() changed_l=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order=(ours theirs); else order=(theirs ours); fi
  for tool in "${order[@]}"; do
    ms=$(timed "$tool")
    if [[ $tool == ours ]]; then same_o+=("$ms"); else same_l+=("$ms"); fi
  done
  grep -q 'unchanged 1000,' "$work/ours.log" || { echo "ftp-sync copied on an unchanged tree"; cat "$work/ours.log"; exit 1; }
  change_ten "$r"
  for tool in "${order[@]}"; do
    ms=$(timed "$tool")
    if [[ $tool == ours ]]; then changed_o+=("$ms"); else changed_l+=("$ms"); fi
  done
  grep -q '^fetched 10,' "$work/ours.log" || { echo "ftp-sync did not fetch exactly 10"; cat "$work/ours.log"; exit 1; }
done

mo=$(echo "${same_o[@]}" | median) ml=$(echo "${same_l[@]}" | median)
co=$(echo "${changed_o[@]}" | median) cl=$(echo "${changed_l[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
echo "server: $kind on 127.0.0.1; $rounds rounds, each tool on its own copy of 1000 files"
echo "whole tree, first copy:  ftp-sync ${full_ours} ms   lftp ${full_lftp} ms   lftp/ftp-sync $(ratio "$full_lftp" "$full_ours")"
echo "unchanged tree (median): ftp-sync ${mo} ms   lftp ${ml} ms   lftp/ftp-sync $(ratio "$ml" "$mo")   (goal >= 1)"
echo "10 files changed (median): ftp-sync ${co} ms   lftp ${cl} ms   lftp/ftp-sync $(ratio "$cl" "$co")   (goal >= 1.5)"
echo "all runs (ms): unchanged ftp-sync ${same_o[*]} / lftp ${same_l[*]}; changed ftp-sync ${changed_o[*]} / lftp ${changed_l[*]}"

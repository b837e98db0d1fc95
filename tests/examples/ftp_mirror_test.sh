#!/usr/bin/env bash
# examples/ftp-mirror.rexx against a pyftpdlib server on 127.0.0.1: a
# relative and an absolute remote folder both arrive on the server (checked
# in the server's own root) and come back identical; a remote folder that
# cannot be made, and a file that cannot be sent, make the script say so
# and exit 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
serv=$src/tests/support/ftpserv/ftpserv.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ftp-mirror-test.XXXXXX")
trap 'bash "$serv" stop "$work/srv" || true; rm -rf "$work"' EXIT
host=$(bash "$serv" start pyftpd "$work/srv" 120)
user=$(cat "$work/srv/user")
FTP_PASSWORD=$(cat "$work/srv/password")
export FTP_PASSWORD
root=$work/srv/root
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$work/tree/sub/deeper"
printf 'alpha\n' >"$work/tree/a.txt"
head -c 70000 /dev/urandom >"$work/tree/sub/b.bin"
printf 'with\r\nCR LF\n' >"$work/tree/sub/deeper/c.txt"
cp "$src/examples/data/pxkfuncs-rose.png" "$work/tree/sub/rose.png"

mirror() { # REMOTEDIR BACKDIR -> sets out and status
  status=0
  out=$(cd "$work" && LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/ftp-mirror.rexx" "$host" "$user" tree "$1" "$2" 2>&1) || status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
}

# remote folder, where it must land in the server root
for remote in up/back:up/back /abs/olute:abs/olute; do
  name=${remote%%:*} landed=$root/${remote#*:}
  echo "--- remote folder $name"
  mirror "$name" "back-${name//\//_}"
  [[ $status == 0 ]] || fail "$name: exit $status"
  grep -q '^put 4 of 4 file(s)' <<<"$out" || fail "$name: not all put"
  grep -q '^all 4 file(s) identical' <<<"$out" || fail "$name: no identical round trip"
  diff -r "$work/tree" "$landed" || fail "$name: the server's copy differs"
  diff -r "$work/tree" "$work/back-${name//\//_}" || fail "$name: the copy back differs"
done

echo "--- remote folder below a file"
printf 'plain file\n' >"$root/blocker"
mirror blocker/inside back-blocked
[[ $status == 1 ]] || fail "blocked: exit $status, not 1"
grep -q '^problem: cannot make' <<<"$out" || fail "blocked: the failure is not named"
grep -q 'identical' <<<"$out" && fail "blocked: reported identical"

echo "--- a file the server refuses"
# pyftpdlib cannot write where a folder of that name stands.
mkdir -p "$root/refuse/a.txt"
mirror refuse back-refused
[[ $status == 1 ]] || fail "refused: exit $status, not 1"
grep -q '^problem: put a.txt failed' <<<"$out" || fail "refused: the failed put is not named"
grep -q '^put 3 of 4 file(s)' <<<"$out" || fail "refused: the count claims the failed file"

echo "--- a server folder whose name is a shell command"
mkdir -p "$root/evil/\$(touch PWNED-by-server)"
printf 'inside\n' >"$root/evil/\$(touch PWNED-by-server)/f.txt"
mirror evil back-evil
pwned=$(find "$work" -name PWNED-by-server)
[[ -z $pwned ]] && [[ ! -e PWNED-by-server ]] || fail "a server's folder name ran as a command: $pwned"
[[ $(cat "$work/back-evil/\$(touch PWNED-by-server)/f.txt" 2>/dev/null) == inside ]] ||
  fail "the folder named like a command did not come back as a folder of that name"

echo "--- BACKDIR that exists already"
mkdir -p "$work/back-exists"
mirror up/back back-exists
[[ $status == 2 ]] || fail "existing BACKDIR: exit $status, not 2"
grep -q 'exists already' <<<"$out" || fail "existing BACKDIR: not said"

echo "--- FTP_PASSWORD unset"
status=0
out=$(cd "$work" && env -u FTP_PASSWORD LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/ftp-mirror.rexx" "$host" "$user" tree up/nopass back-nopass 2>&1) || status=$?
printf '%s\n' "$out" | sed 's/^/    /'
[[ $status == 1 ]] || fail "no password: exit $status, not 1"
grep -q 'FTP_PASSWORD is not set' <<<"$out" || fail "no password: no hint"
grep -q 'log-on refused' <<<"$out" || fail "no password: the reason is not said"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all ftp-mirror checks passed"

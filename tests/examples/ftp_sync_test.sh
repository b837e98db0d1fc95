#!/usr/bin/env bash
# examples/ftp-sync.rexx against a real server (KIND: pyftpd, vsftpd or
# proftpd) on 127.0.0.1, on a tree of 1,000 files in 10 folders:
#   - the first run fetches all of them, byte for byte, each with the
#     server's time; a second run fetches nothing;
#   - 10 files change on the server (8 in content and size, 2 in content
#     and time only): exactly those 10 come again;
#   - a run killed in the middle of a large file leaves NAME.part, and the
#     next run goes on from there to an identical file;
#   - --delete removes what the server no longer has, folders included;
#   - --up sends a tree to the server, a second --up sends nothing, and
#     after 10 local changes exactly those 10 go up.
# The server is slowed down (--max-rate) so the large file takes seconds.
set -euo pipefail
kind=${1:-pyftpd}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
serv=$src/tests/support/ftpserv/ftpserv.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ftp-sync-test.XXXXXX")
chmod 755 "$work" # vsftpd's own user must reach the served root inside
trap 'bash "$serv" stop "$work/srv" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
status=0
host=$(bash "$serv" start "$kind" "$work/srv" 240 --max-rate=1000000) || status=$?
((status == 0)) || exit "$status" # 77: this server cannot run here
user=$(cat "$work/srv/user")
FTP_PASSWORD=$(cat "$work/srv/password")
export FTP_PASSWORD
root=$work/srv/root
owner=$(stat -c %u:%g "$root")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

python3 - "$root/tree" <<'EOF'
import os, random, sys
random.seed(7)
root = sys.argv[1]
for d in range(10):
    os.makedirs(f"{root}/d{d:02}")
    for f in range(100):
        name = "with  two spaces.txt" if (d, f) == (0, 0) else f"f{f:03}.bin"
        with open(f"{root}/d{d:02}/{name}", "wb") as fh:
            fh.write(os.urandom(random.randint(100, 3000)))
# an old file: a listing shows only its day
os.utime(f"{root}/d05/f050.bin", (1709618828, 1709618828))
EOF
chown -R "$owner" "$root/tree"

sync() { # ARGS... -> out, status
  status=0
  out=$(cd "$work" && LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/ftp-sync.rexx" "$@" 2>&1) || status=$?
  printf '%s\n' "$out" | tail -3 | sed 's/^/    /'
}
summary() { printf '%s\n' "$out" | tail -1; }
same_times() { # DIR_A DIR_B: every file's time equal to the second
  python3 - "$1" "$2" <<'EOF'
import os, sys
a, b = sys.argv[1], sys.argv[2]
bad = 0
for d, _, files in os.walk(a):
    for f in files:
        pa = os.path.join(d, f)
        pb = os.path.join(b, os.path.relpath(pa, a))
        if int(os.stat(pa).st_mtime) != int(os.stat(pb).st_mtime):
            bad += 1
print(bad)
EOF
}

echo "--- the whole tree"
sync "$host" "$user" copy /tree
[[ $status == 0 ]] || fail "first run: exit $status"
[[ $(summary) == "fetched 1000, resumed 0, unchanged 0, removed 0" ]] || fail "first run: $(summary)"
diff -r "$root/tree" "$work/copy" >/dev/null || fail "first run: the copy differs"
if [[ $kind == vsftpd ]]; then
  # LIST shows minutes (and only the day of an old file): the times set
  # are the listing's, so they are compared to the minute.
  [[ $(TZ=UTC date -r "$work/copy/d05/f050.bin" +%FT%T) == 2024-03-05T00:00:00 ]] || fail "old file's day"
else
  [[ $(same_times "$root/tree" "$work/copy") == 0 ]] || fail "the copy's times differ from the server's"
fi

echo "--- unchanged"
sync "$host" "$user" copy /tree
[[ $(summary) == "fetched 0, resumed 0, unchanged 1000, removed 0" ]] || fail "unchanged: $(summary)"

echo "--- 10 files changed on the server"
python3 - "$root/tree" <<'EOF'
import os, sys
root = sys.argv[1]
for i in range(8):  # new content and size
    with open(f"{root}/d0{i}/f01{i}.bin", "wb") as fh:
        fh.write(os.urandom(4000 + i))
for i in (8, 9):  # same size, other content, a time a year earlier
    p = f"{root}/d0{i}/f02{i}.bin"
    n = os.path.getsize(p)
    st = os.stat(p)
    with open(p, "wb") as fh:
        fh.write(os.urandom(n))
    os.utime(p, (st.st_mtime - 366 * 86400, st.st_mtime - 366 * 86400))
EOF
chown -R "$owner" "$root/tree"
sync "$host" "$user" copy /tree
[[ $(summary) == "fetched 10, resumed 0, unchanged 990, removed 0" ]] || fail "changed: $(summary)"
diff -r "$root/tree" "$work/copy" >/dev/null || fail "changed: the copy differs"

echo "--- a run killed in the middle of a large file"
head -c 4000000 /dev/urandom >"$root/tree/d03/large.bin"
chown "$owner" "$root/tree/d03/large.bin"
(cd "$work" && exec env LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/ftp-sync.rexx" "$host" "$user" copy /tree \
  >"$work/killed.log" 2>&1) &
runner=$!
part=$work/copy/d03/large.bin.part
for ((i = 0; i < 300; i++)); do
  [[ -f $part ]] && (($(stat -c %s "$part") > 500000)) && break
  sleep 0.05
done
kill -KILL "$runner" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
had=$(stat -c %s "$part" 2>/dev/null || echo 0)
((had > 0 && had < 4000000)) || fail "no part left by the killed run ($had bytes)"
sync "$host" "$user" copy /tree
[[ $(summary) == "fetched 1, resumed 1, unchanged 1000, removed 0" ]] || fail "resume: $(summary)"
grep -q "^resumed d03/large.bin from byte $had\$" <<<"$out" || fail "resume: not from byte $had"
cmp -s "$root/tree/d03/large.bin" "$work/copy/d03/large.bin" || fail "resume: the file differs"
[[ ! -e $part ]] || fail "resume: the part is left"

echo "--- --delete"
rm -r "$root/tree/d09"
rm "$root/tree/d01/f001.bin" "$root/tree/d01/f002.bin"
sync --delete "$host" "$user" copy /tree
[[ $(summary) == "fetched 0, resumed 0, unchanged 899, removed 102" ]] || fail "delete: $(summary)"
diff -r "$root/tree" "$work/copy" >/dev/null || fail "delete: the copy differs"

echo "--- --up"
sync --up "$host" "$user" copy /mirror/up
[[ $status == 0 ]] || fail "up: exit $status"
[[ $(summary) == "sent 899, resumed 0, unchanged 0, removed 0" ]] || fail "up: $(summary)"
diff -r "$work/copy" "$root/mirror/up" >/dev/null || fail "up: the server's copy differs"
sync --up "$host" "$user" copy /mirror/up
[[ $(summary) == "sent 0, resumed 0, unchanged 899, removed 0" ]] || fail "up again: $(summary)"
python3 - "$work/copy" <<'EOF'
import os, sys, time
root = sys.argv[1]
later = time.time() + 120  # newer than anything the server holds, to the minute
for i in range(9):
    p = f"{root}/d0{i}/f03{i}.bin"
    with open(p, "ab") as fh:
        fh.write(b"more")
    os.utime(p, (later, later))
p = f"{root}/d00/new file.bin"
with open(p, "wb") as fh:
    fh.write(b"new")
EOF
rm "$work/copy/d02/f002.bin"
sync --up --delete "$host" "$user" copy /mirror/up
[[ $(summary) == "sent 10, resumed 0, unchanged 889, removed 1" ]] || fail "up changed: $(summary)"
diff -r "$work/copy" "$root/mirror/up" >/dev/null || fail "up changed: the server's copy differs"

echo "--- usage and a missing password"
sync "$host" "$user" copy
[[ $status == 2 ]] || fail "usage: exit $status"
status=0
out=$(cd "$work" && env -u FTP_PASSWORD LD_PRELOAD=${REGINA_PRELOAD:-} regina "$src/examples/ftp-sync.rexx" "$host" "$user" copy /tree 2>&1) || status=$?
[[ $status == 1 ]] && grep -q 'set FTP_PASSWORD' <<<"$out" || fail "no password: exit $status, $out"

if ((failures > 0)); then
  echo "$failures check(s) failed against $kind"
  exit 1
fi
echo "all ftp-sync checks passed against $kind"
